#!/usr/bin/env python3
"""A fake panel or controller on the TCP line protocol, on loopback only.

Usage: tcp_device.py SCENARIO.json RECORD_DIR [ADDRESS [PORT]]
ADDRESS is a loopback address (127.0.0.1 by default), PORT 0 for any.
The scenario is {"connections": [steps, steps, ...]}: connection n follows
the n-th list of steps, later connections the last one. Steps:
  {"op": "read_line"}            read up to and including one line feed
  {"op": "read_eof"}             read until the client half-closes
  {"op": "send", "text": "..."}  send UTF-8 text
  {"op": "send_hex", "hex": ".."}
  {"op": "sleep", "sec": 0.1}
  {"op": "hold"}                 send nothing, read until the client closes
                                 or half-closes (then use "sleep" to stay)
  {"op": "reset"}                close with a reset (SO_LINGER 0)
  {"op": "close"}                close now
  {"op": "snapshot", "path": P}  note the size of file P now (-1 when
                                 missing) in RECORD_DIR/conn-<n>.snapshot
Everything a connection received is written to RECORD_DIR/conn-<n>.bin when
it ends (n from 1), then RECORD_DIR/conn-<n>.done. Prints "PORT <n>".
"""
import json
import os
import socket
import struct
import sys
import threading
import time


def serve(conn, n, steps, record_dir):
    received = bytearray()

    def read_until(pred):
        while not pred():
            try:
                chunk = conn.recv(65536)
            except OSError:
                return False
            if not chunk:
                return False
            received.extend(chunk)
        return True

    try:
        for step in steps:
            op = step["op"]
            if op == "read_line":
                start = len(received)
                read_until(lambda: b"\n" in received[start:])
            elif op == "read_eof" or op == "hold":
                read_until(lambda: False)
            elif op == "send":
                conn.sendall(step["text"].encode("utf-8"))
            elif op == "send_hex":
                conn.sendall(bytes.fromhex(step["hex"]))
            elif op == "sleep":
                time.sleep(float(step["sec"]))
            elif op == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                break
            elif op == "close":
                break
            elif op == "snapshot":
                try:
                    size = os.path.getsize(step["path"])
                except OSError:
                    size = -1
                with open(os.path.join(record_dir, "conn-%d.snapshot" % n), "w") as f:
                    f.write(str(size))
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass
        with open(os.path.join(record_dir, "conn-%d.bin" % n), "wb") as f:
            f.write(bytes(received))
        open(os.path.join(record_dir, "conn-%d.done" % n), "w").close()


def main():
    scenario = json.load(open(sys.argv[1], encoding="utf-8"))
    record_dir = sys.argv[2]
    plans = scenario["connections"]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    if not host.startswith("127."):
        sys.exit("tcp_device: loopback addresses only")
    srv.bind((host, int(sys.argv[4]) if len(sys.argv) > 4 else 0))
    srv.listen(64)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    n = 0
    while True:
        conn, _ = srv.accept()
        n += 1
        steps = plans[min(n, len(plans)) - 1]
        threading.Thread(target=serve, args=(conn, n, steps, record_dir), daemon=True).start()


if __name__ == "__main__":
    main()
