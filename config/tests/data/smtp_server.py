#!/usr/bin/python3
"""SMTP server on 127.0.0.1 for the error-mail tests.

Usage: smtp_server.py OUTDIR [CERT KEY]
Prints the port it listens on, then stores every message it receives as
OUTDIR/mail-N.eml (envelope sender and recipients in mail-N.env), until it
is killed. With CERT and KEY it offers STARTTLS (and requires it); plain
SMTP otherwise. Any login is accepted once TLS is on and is recorded in
OUTDIR/auth-N.txt. While a file OUTDIR/hold exists a message's data is
held unanswered (a test keeps a mail under way that way).
"""
import asyncio
import os
import socket
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Store:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        while os.path.exists(os.path.join(self.outdir, "hold")):
            await asyncio.sleep(0.05)
        self.count += 1
        base = os.path.join(self.outdir, "mail-%d" % self.count)
        with open(base + ".env.tmp", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".env.tmp", base + ".env")
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


def authenticator(outdir):
    n = [0]

    def check(server, session, envelope, mechanism, auth_data):
        n[0] += 1
        with open(os.path.join(outdir, "auth-%d.txt" % n[0]), "w") as f:
            f.write("%s\n%s\n" % (auth_data.login.decode(), auth_data.password.decode()))
        return AuthResult(success=True)

    return check


def main():
    outdir = sys.argv[1]
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    kwargs = {}
    if len(sys.argv) >= 4:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        kwargs = dict(tls_context=ctx, require_starttls=True, authenticator=authenticator(outdir))
    controller = Controller(Store(outdir), hostname="127.0.0.1", port=port, **kwargs)
    controller.start()
    print(port, flush=True)
    try:
        while True:
            time.sleep(1)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
