#!/usr/bin/env python3
"""Runs a guest program of the TLS calls against a local `openssl s_server`: makes a test
authority and a certificate for localhost with the openssl tool, starts the server on a loopback
port of its choosing, hands the port to the guest as the file C:\\tls_port.txt, and checks the
program's standard output and exit status against a file and that each --stderr-once text occurs
on exactly one line of its standard error."""
import argparse
import os
import subprocess
import sys
import tempfile


def make_pki(folder: str) -> bool:
    def at(name: str) -> str:
        return os.path.join(folder, name)

    with open(at("ext.cnf"), "w", encoding="utf-8") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    steps = [
        ["openssl", "req", "-x509", *ec, "-keyout", at("ca.key"), "-out", at("ca.pem"), "-subj", "/CN=Ulmaro kit CA"],
        ["openssl", "req", "-new", *ec, "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=localhost"],
        ["openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
         "-CAcreateserial", "-days", "2", "-out", at("server.pem"), "-extfile", at("ext.cnf")],
    ]
    return all(subprocess.run(s, capture_output=True).returncode == 0 for s in steps)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected", required=True, help="file holding the expected standard output")
    parser.add_argument("--stderr-once", action="append", default=[],
                        help="a text that exactly one line of standard error holds")
    parser.add_argument("command", nargs=argparse.REMAINDER,
                        help="ulmaro-exe-run and its arguments; the port file's --file goes right after it")
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    if not command:
        parser.error("no command")
    with open(args.expected, "rb") as f:
        expected = f.read()

    with tempfile.TemporaryDirectory(prefix="ulmaro-tls-peer-") as folder:
        if not make_pki(folder):
            print("the openssl tool could not make the certificates")
            return 1
        server = subprocess.Popen(
            ["openssl", "s_server", "-accept", "0", "-naccept", "1", "-rev", "-cert",
             os.path.join(folder, "server.pem"), "-key", os.path.join(folder, "server.key")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            port = 0
            for line in server.stdout:
                if line.startswith("ACCEPT"):
                    port = int(line.rsplit(":", 1)[1])
                    break
            if not port:
                print("s_server did not start")
                return 1
            port_file = os.path.join(folder, "tls_port.txt")
            with open(port_file, "w", encoding="utf-8") as f:
                f.write(f"{port}\n")
            run = [command[0], "--file", f"{port_file}=C:\\tls_port.txt", *command[1:]]
            try:
                result = subprocess.run(run, capture_output=True, timeout=50)
            except subprocess.TimeoutExpired:
                print(f"timed out: {' '.join(run)}")
                return 1
        finally:
            server.kill()
            server.wait()

    ok = True
    if result.stdout != expected:
        print("output differs\n--- expected\n" + expected.decode(errors="replace") +
              "--- got\n" + result.stdout.decode(errors="replace"))
        ok = False
    if result.returncode != 0:
        print(f"exit status {result.returncode}")
        ok = False
    error_lines = result.stderr.decode(errors="replace").splitlines()
    for text in args.stderr_once:
        count = sum(1 for line in error_lines if text in line)
        if count != 1:
            print(f"{count} lines of standard error hold {text!r}")
            ok = False
    if not ok:
        print("--- standard error\n" + "\n".join(error_lines[-60:]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
