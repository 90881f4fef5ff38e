#!/usr/bin/python3
"""A remote client that follows the program's script runs.

    script_results_client.py PORT COUNT

Opens "VerdiLux", sets "PlantID" to "ready" (the test's cue to start its
scripts), then reads what the program sends until COUNT result messages
(command 0 of the service) have come. For each it prints one line:
"result CODE status STATUS TEXT", STATUS being the last "Status" value the
program published before it ("-" when none). Exits with 1 when the
connection ends early.
"""
import socket
import struct
import sys


def frame(service, command, *params, word1=0):
    body = struct.pack('<5i', word1, service, 0, command, 0)
    for p in params:
        b = p.encode('cp1252')
        body += struct.pack('<Bi', 3, len(b)) + b
    return struct.pack('<i', len(body)) + body


def read_exact(s, n):
    data = bytearray()
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError('connection closed')
        data += chunk
    return bytes(data)


def receive(s):
    n, = struct.unpack('<i', read_exact(s, 4))
    body = read_exact(s, n)
    word1, service, word3, command, result = struct.unpack_from('<5i', body)
    params = []
    at = 20
    while at < len(body):
        tag = body[at]
        at += 1
        if tag == 1:
            params.append(struct.unpack_from('<i', body, at)[0])
            at += 4
        elif tag == 2:
            params.append(struct.unpack_from('<d', body, at)[0])
            at += 8
        elif tag == 6:
            params.append(bool(body[at]))
            at += 1
        elif tag in (3, 4):
            n, = struct.unpack_from('<i', body, at)
            at += 4
            params.append(body[at:at + n].decode('cp1252'))
            at += n
        else:
            break
    return word1, service, command, result, params


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    s = socket.create_connection(('127.0.0.1', port), timeout=120)
    s.sendall(frame(0, 1, 'VerdiLux', word1=5))
    s.sendall(frame(1, 6, 'PlantID', 'ready', word1=6))
    status = '-'
    results = 0
    try:
        while results < count:
            word1, service, command, result, params = receive(s)
            if command == 7 and word1 == 0 and params and params[0] == 'Status':
                status = str(params[1])
            elif command == 0 and service == 1 and word1 == 0:
                results += 1
                print('result %d status %s %s' % (result, status, params[0] if params else ''), flush=True)
    except (OSError, EOFError) as e:
        print('ended early: %r' % e, flush=True)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
