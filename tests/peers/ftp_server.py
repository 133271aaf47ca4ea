#!/usr/bin/env python3
"""pyftpdlib on loopback as a QOR-E panel's FTP server.

Usage: ftp_server.py HOME_DIR [ADDRESS [PORT]]   (a loopback address, 127.0.0.1
by default; the password of user "root" is the first
line of standard input). Prints "PORT <n>"; stops when stdin closes.
"""
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    home = sys.argv[1]
    password = sys.stdin.readline().rstrip("\n")
    authorizer = DummyAuthorizer()
    authorizer.add_user("root", password, home, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "QOR-E test panel ready."
    handler.permit_foreign_addresses = False
    handler.auth_failed_timeout = 0.1  # the default 3 s only slows the tests
    logging.basicConfig(level=logging.INFO, stream=sys.stderr)
    host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    if not host.startswith("127."):
        sys.exit("ftp_server: loopback addresses only")
    server = FTPServer((host, int(sys.argv[3]) if len(sys.argv) > 3 else 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
