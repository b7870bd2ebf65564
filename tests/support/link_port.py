"""COM1 of the real native link library, through ctypes, on a simulator's pty."""

import ctypes
import os
import time
from pathlib import Path

LIB = Path(os.environ["KELVORA_NATIVE_BUILD"]) / "link" / "libtamblin.so"
FILL = b"\xaa" * 256


def load():
    lib = ctypes.CDLL(str(LIB))
    lib.InitComm.argtypes = [ctypes.c_int32]
    lib.InitComm.restype = ctypes.c_int32
    lib.CloseComm.argtypes = [ctypes.c_int32]
    lib.CloseComm.restype = ctypes.c_int32
    lib.WriteCommand.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.WriteCommand.restype = ctypes.c_int32
    return lib


class Port:
    """COM1 opened with InitComm on `device` (TAMBLIN_COM1), closed at the end of the `with`."""

    def __init__(self, lib, device):
        self.lib = lib
        os.environ["TAMBLIN_COM1"] = device
        self.handle = lib.InitComm(1)
        if self.handle <= 0:
            del os.environ["TAMBLIN_COM1"]
            raise RuntimeError("InitComm failed on " + device)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.lib.CloseComm(self.handle)
        del os.environ["TAMBLIN_COM1"]

    def write_command(self, seq, command):
        """(result, ReplyData up to its 0, ReplyStatus, seconds taken)."""
        data = ctypes.create_string_buffer(FILL, 256)
        status = ctypes.create_string_buffer(FILL, 256)
        started = time.monotonic()
        result = self.lib.WriteCommand(self.handle, seq, command, data, status)
        took = time.monotonic() - started
        if result != 0:
            if data.raw != FILL or status.raw != FILL:
                raise AssertionError("a refused reply wrote to ReplyData or ReplyStatus")
            return result, None, None, took
        return result, data.raw.split(b"\0")[0], status.raw[:7], took
