"""Makes one call of the native receipt library, as a host process would.

    python3 receipt_host.py REQUEST_JSON

The request names the library and the call:
    {"library": path, "call": "Redovna_smetka" | "Storno_smetka" | "AnsiWriteCommand",
     "port": 1, "payment_p": 0, "payment_d": 0, "last_item": -1,
     "items": [[text_hex, text2_hex, tax_group, quantity, price, discount], ...],
     "folder_at_load": path, "folder_at_call": path}
The two folders, when given, are the working folder while the library loads
and the one the host changes to before its call.
AnsiWriteCommand opens the port with the link library's InitComm first and
prints the export's result. Each call loads the library anew, so its
settings and decimal separator come from this process's environment.
"""

import ctypes
import json
import os
import sys

TEXTS = ctypes.POINTER(ctypes.c_char_p)
INT32S = ctypes.POINTER(ctypes.c_int32)
INT64S = ctypes.POINTER(ctypes.c_int64)
ARRAYS = [TEXTS, ctypes.c_int32, TEXTS, ctypes.c_int32, INT32S, ctypes.c_int32,
          INT64S, ctypes.c_int32, INT64S, ctypes.c_int32, INT64S, ctypes.c_int32]


def item_arrays(items):
    """The six arrays with the index of their last element each."""
    columns = list(zip(*items)) if items else [()] * 6
    texts = [bytes.fromhex(t) for t in columns[0]]
    texts2 = [bytes.fromhex(t) for t in columns[1]]
    kinds = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int64, ctypes.c_int64, ctypes.c_int64]
    values = [texts, texts2] + [list(c) for c in columns[2:]]
    arrays = []
    for kind, column in zip(kinds, values):
        arrays += [(kind * len(column))(*column), len(column) - 1]
    return arrays


def main():
    request = json.loads(sys.argv[1])
    if "folder_at_load" in request:
        os.chdir(request["folder_at_load"])
    lib = ctypes.CDLL(request["library"])
    if "folder_at_call" in request:
        os.chdir(request["folder_at_call"])
    call = request["call"]
    if call == "AnsiWriteCommand":
        link = ctypes.CDLL(request["link_library"])
        link.InitComm.argtypes = [ctypes.c_int32]
        link.InitComm.restype = ctypes.c_int32
        link.CloseComm.argtypes = [ctypes.c_int32]
        lib.AnsiWriteCommand.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
        lib.AnsiWriteCommand.restype = ctypes.c_int32
        handle = link.InitComm(request["port"])
        results = [lib.AnsiWriteCommand(handle, seq, command) for seq, command in request["commands"]]
        link.CloseComm(handle)
        print(json.dumps(results))
        return
    arrays = item_arrays(request.get("items", []))
    last_item = request.get("last_item", len(request.get("items", [])) - 1)
    if call == "Redovna_smetka":
        lib.Redovna_smetka.argtypes = [ctypes.c_int32, ctypes.c_int64, ctypes.c_int64, ctypes.c_int32] + ARRAYS
        lib.Redovna_smetka.restype = None
        lib.Redovna_smetka(request["port"], request.get("payment_p", 0), request.get("payment_d", 0), last_item,
                           *arrays)
    else:
        lib.Storno_smetka.argtypes = [ctypes.c_int32, ctypes.c_int32] + ARRAYS
        lib.Storno_smetka.restype = None
        lib.Storno_smetka(request["port"], last_item, *arrays)


if __name__ == "__main__":
    main()
