#!/usr/bin/env python3
"""Fake devices answering the discovery datagram, on loopback only.

Usage: udp_device.py SCENARIO.json RECORD_FILE [ADDRESS [PORT]]
(binds 127.0.0.1 and any port unless given; 0.0.0.0 only inside a network
namespace of its own, to hear the broadcast there).
The scenario is a list of replies {"delay": seconds after the datagram,
"text": reply text} or {"delay": s, "hex": "..."} for raw bytes. Every
datagram received is appended to RECORD_FILE as one hex line. Prints
"PORT <n>" once bound; runs until stdin closes or it is terminated.
"""
import json
import os
import socket
import sys
import threading
import time


def main():
    scenario = json.load(open(sys.argv[1], encoding="utf-8"))
    record = sys.argv[2]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1", int(sys.argv[4]) if len(sys.argv) > 4 else 0))
    print("PORT %d" % sock.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    lock = threading.Lock()

    def answer(peer):
        start = time.monotonic()
        for reply in scenario:
            wait = start + float(reply.get("delay", 0)) - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            data = bytes.fromhex(reply["hex"]) if "hex" in reply else reply["text"].encode("utf-8")
            with lock:
                try:
                    sock.sendto(data, peer)
                except OSError:
                    return

    while True:
        try:
            data, peer = sock.recvfrom(65535)
        except OSError:
            return
        with open(record, "a", encoding="ascii") as f:
            f.write(data.hex() + "\n")
        if peer[0].startswith("127."):
            threading.Thread(target=answer, args=(peer,), daemon=True).start()


if __name__ == "__main__":
    main()
