"""Reads what the tests check of a 32-bit PE module: exports, imports, resources."""

import struct
from dataclasses import dataclass, field
from pathlib import Path


@dataclass
class Exports:
    dll_name: str
    ordinal_base: int
    functions: int                                      # entries in the address table
    by_name: dict[str, int] = field(default_factory=dict)  # name -> ordinal
    names_in_order: list[str] = field(default_factory=list)
    forwarders: list[str] = field(default_factory=list)


class PeModule:
    def __init__(self, path: str | Path):
        self.data = Path(path).read_bytes()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: not a PE module")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        self.machine, sections, _, _, _, opt_size, self.characteristics = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        if self.magic != 0x10B:
            raise ValueError(f"{path}: not a 32-bit module")
        dirs_at = opt + 96
        count = struct.unpack_from("<I", d, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", d, dirs_at + 8 * i) for i in range(count)]
        self.sections = []
        sec = opt + opt_size
        for i in range(sections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", d, sec + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rsize), raw, rsize))

    @property
    def is_i386_dll(self) -> bool:
        return self.machine == 0x14C and bool(self.characteristics & 0x2000)

    def offset(self, rva: int) -> int:
        for _, va, size, raw, rsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rsize:
                    raise ValueError("RVA in uninitialised data")
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} is in no section")

    def cstr(self, rva: int) -> str:
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def exports(self) -> Exports | None:
        rva, size = self.directories[0]
        if rva == 0:
            return None
        d = self.data
        at = self.offset(rva)
        (_, _, _, _, name_rva, base, n_functions, n_names,
         functions_rva, names_rva, ordinals_rva) = struct.unpack_from("<IIHHIIIIIII", d, at)
        result = Exports(self.cstr(name_rva), base, n_functions)
        for i in range(n_names):
            name = self.cstr(struct.unpack_from("<I", d, self.offset(names_rva) + 4 * i)[0])
            index = struct.unpack_from("<H", d, self.offset(ordinals_rva) + 2 * i)[0]
            result.by_name[name] = base + index
            result.names_in_order.append(name)
        for i in range(n_functions):
            target = struct.unpack_from("<I", d, self.offset(functions_rva) + 4 * i)[0]
            if rva <= target < rva + size:
                result.forwarders.append(self.cstr(target))
        return result

    def imports(self) -> dict[str, list[str]]:
        """Each imported DLL with the names (or '#ordinal') it is asked for, in order."""
        rva, _ = self.directories[1]
        result: dict[str, list[str]] = {}
        if rva == 0:
            return result
        d = self.data
        at = self.offset(rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", d, at)
            if name_rva == 0:
                break
            names = []
            t = self.offset(lookup or thunks)
            while True:
                entry = struct.unpack_from("<I", d, t)[0]
                if entry == 0:
                    break
                if entry & 0x80000000:
                    names.append(f"#{entry & 0xFFFF}")
                else:
                    names.append(self.cstr(entry + 2))
                t += 4
            result[self.cstr(name_rva)] = names
            at += 20
        return result

    def resources(self) -> dict[tuple, bytes]:
        """(type, name, language) -> bytes; a named entry is a str, a numbered one an int."""
        rva, _ = self.directories[2]
        result: dict[tuple, bytes] = {}
        if rva == 0:
            return result
        d = self.data
        base = self.offset(rva)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", d, at + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", d, at + 16 + 8 * i)
                if ident & 0x80000000:
                    s = base + (ident & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", d, s)[0]
                    key = d[s + 2:s + 2 + 2 * length].decode("utf-16-le")
                else:
                    key = ident
                yield key, target

        for rtype, t1 in entries(base):
            for rname, t2 in entries(base + (t1 & 0x7FFFFFFF)):
                for lang, t3 in entries(base + (t2 & 0x7FFFFFFF)):
                    data_rva, size, _, _ = struct.unpack_from("<IIII", d, base + t3)
                    at = self.offset(data_rva)
                    result[(rtype, rname, lang)] = d[at:at + size]
        return result

    def version_info(self) -> dict | None:
        """The version resource: {"fixed_file_version": (a, b, c, d), "fixed_product_version": (...),
        "file_type": 2 for a DLL, 1 for a program, and each string of its StringFileInfo by
        name}; None when the file has none."""
        found = [data for (rtype, _, _), data in self.resources().items() if rtype == 16]  # RT_VERSION
        if not found:
            return None
        data = found[0]

        def block(at):
            """(key, value bytes or text, children) of the block at `at`, and its end."""
            length, value_length, kind = struct.unpack_from("<HHH", data, at)
            end = at + length
            key_end = at + 6
            while data[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = data[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            value_size = value_length * 2 if kind == 1 else value_length
            value = data[value_at:value_at + value_size]
            if kind == 1:
                value = value.decode("utf-16-le").rstrip("\0")
            children, child = [], (value_at + value_size + 3) & ~3
            while child < end:
                children.append(block(child))
                child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
            return key, value, children

        key, fixed, children = block(0)
        assert key == "VS_VERSION_INFO", key
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
        assert signature == 0xFEEF04BD, hex(signature)
        split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        info = {"fixed_file_version": split(file_ms, file_ls), "fixed_product_version": split(product_ms, product_ls),
                "file_type": struct.unpack_from("<I", fixed, 36)[0]}
        for name, _, tables in children:
            if name == "StringFileInfo":
                for _, _, strings in tables:
                    for string_name, text, _ in strings:
                        info[string_name] = text
        return info
