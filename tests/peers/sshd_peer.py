#!/usr/bin/env python3
"""OpenSSH sshd on loopback as a controller, for the SFTP tests (run as root).

Usage: sshd_peer.py WORK_DIR [PORT]   (the test user's password is the first line
of standard input). Sets up, only when missing, the unprivileged user
"qorsvsftp", sets its password, and runs sshd on a free loopback port with a
throwaway host key. The user is chrooted with internal-sftp into a fresh
folder that holds "com" and "up", both the user's, so that "/com/visuals" on
the controller is a temporary folder. Prints one JSON line with "port",
"user", "chroot", "log", "host_key" and "other_key" (a second public key for
changed-key tests) once sshd listens; stops sshd, removes the folder and
locks the user's password when stdin closes or on SIGTERM.
"""
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

USER = "qorsvsftp"
SSHD = "/usr/sbin/sshd"


def fail(msg):
    print("sshd_peer: " + msg, file=sys.stderr, flush=True)
    sys.exit(1)


def chroot_safe(path):
    # sshd wants every component root-owned and not writable by group or others.
    path = os.path.realpath(path)
    parts = path.split("/")
    for i in range(1, len(parts) + 1):
        p = "/".join(parts[:i]) or "/"
        st = os.stat(p)
        if st.st_uid != 0 or st.st_mode & 0o022:
            return False
    return True


def ensure_user(password):
    try:
        pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
    subprocess.run(["chpasswd"], input=("%s:%s\n" % (USER, password)).encode(), check=True)
    return pwd.getpwnam(USER)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def keygen(path):
    for old in (path, path + ".pub"):
        if os.path.exists(old):
            os.remove(old)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path], check=True)
    return open(path + ".pub", encoding="ascii").read().strip()


def main():
    if os.geteuid() != 0:
        fail("must run as root (sshd and chroot)")
    if not os.access(SSHD, os.X_OK):
        fail("%s is missing (package openssh-server)" % SSHD)
    work = os.path.realpath(sys.argv[1])
    password = sys.stdin.readline().rstrip("\n")
    if not password:
        fail("no password on stdin")
    user = ensure_user(password)

    bases = [b for b in (os.environ.get("QORSV_SFTP_CHROOT_BASE"), "/run", "/var/lib", "/srv") if b]
    base = next((b for b in bases if os.path.isdir(b) and chroot_safe(b)), None)
    if base is None:
        fail("no root-owned folder for the chroot among " + ", ".join(bases))
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege-separation folder

    host_key = keygen(os.path.join(work, "host_ed25519"))
    other_key = keygen(os.path.join(work, "other_ed25519"))
    log = os.path.join(work, "sshd.log")
    chroot = tempfile.mkdtemp(prefix="qorsv-sftp-", dir=base)
    os.chmod(chroot, 0o755)
    for sub in ("com", "up"):
        d = os.path.join(chroot, sub)
        os.mkdir(d, 0o755)
        os.chown(d, user.pw_uid, user.pw_gid)
    proc = None
    cleaning = threading.Lock()

    def cleanup(code=0):
        # The first caller cleans up and ends the process; any other waits here.
        cleaning.acquire()
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(chroot, ignore_errors=True)
        subprocess.run(["usermod", "-L", USER], check=False)
        os._exit(code)

    signal.signal(signal.SIGTERM, lambda *_: cleanup(0))
    status = 1
    try:
        for _ in range(5):
            port = int(sys.argv[2]) if len(sys.argv) > 2 else free_port()
            cfg = os.path.join(work, "sshd_config")
            with open(cfg, "w", encoding="ascii") as f:
                f.write("\n".join([
                    "Port %d" % port,
                    "ListenAddress 127.0.0.1",
                    "HostKey %s" % os.path.join(work, "host_ed25519"),
                    "PidFile %s" % os.path.join(work, "sshd.pid"),
                    "LogLevel DEBUG1",
                    "UsePAM no",
                    "PasswordAuthentication yes",
                    "PermitEmptyPasswords no",
                    "KbdInteractiveAuthentication no",
                    "PubkeyAuthentication no",
                    "AuthorizedKeysFile none",
                    "PermitRootLogin no",
                    "AllowUsers %s" % USER,
                    "MaxStartups 100",
                    "MaxAuthTries 6",
                    "Subsystem sftp internal-sftp",
                    "Match User %s" % USER,
                    "    ChrootDirectory %s" % chroot,
                    "    ForceCommand internal-sftp",
                    "    AllowTcpForwarding no",
                    "    X11Forwarding no",
                    "    PermitTTY no",
                    "",
                ]))
            open(log, "a").close()
            start = os.path.getsize(log)
            proc = subprocess.Popen([SSHD, "-D", "-f", cfg, "-E", log], stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            listening = False
            while time.monotonic() < deadline and proc.poll() is None:
                with open(log, encoding="utf-8", errors="replace") as f:
                    f.seek(start)
                    if "Server listening on 127.0.0.1 port %d" % port in f.read():
                        listening = True
                        break
                time.sleep(0.02)
            if listening:
                break
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
            proc = None
        if proc is None:
            fail("sshd did not start; see " + log + ":\n" + open(log, errors="replace").read()[-2000:])
        print(json.dumps({"port": port, "user": USER, "chroot": chroot, "log": log,
                          "host_key": host_key, "other_key": other_key}), flush=True)
        threading.Thread(target=lambda: (sys.stdin.read(), cleanup()), daemon=True).start()
        proc.wait()
        status = 0
    finally:
        cleanup(status)


if __name__ == "__main__":
    main()
