"""The comparison client: the same request frames sent the straightforward
way, with pyserial, at the printer's line settings.

Each receipt opens the port, writes each frame whole, reads the reply up to
its ETX with one read_until, and closes the port, as a short script would.
"""

import time

import serial

ETX = b"\x03"


def run_receipt(device, frames):
    """Sends one receipt's frames; returns the seconds it took, port opening included."""
    start = time.perf_counter()
    with serial.Serial(device, 9600, bytesize=8, parity="N", stopbits=1, timeout=0.5) as port:
        for frame in frames:
            port.write(frame)
            port.read_until(ETX)
    return time.perf_counter() - start
