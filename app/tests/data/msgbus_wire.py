"""The message bus's framing for the test clients: a frame of typed
parameters (bool, int, float, bytes, text) to send, and a received frame read
back into its words and typed parameters."""
import struct


def frame(service, command, *params, word1=0, word3=0):
    body = struct.pack('<5i', word1, service, word3, command, 0)
    for p in params:
        if isinstance(p, bool):
            body += struct.pack('<BB', 6, p)
        elif isinstance(p, int):
            body += struct.pack('<Bi', 1, p)
        elif isinstance(p, float):
            body += struct.pack('<Bd', 2, p)
        elif isinstance(p, bytes):
            body += struct.pack('<Bi', 4, len(p)) + p
        else:
            b = p.encode('cp1252')
            body += struct.pack('<Bi', 3, len(b)) + b
    return struct.pack('<i', len(body)) + body


def read_exact(s, n):
    data = bytearray()
    while len(data) < n:
        chunk = s.recv(min(n - len(data), 1 << 20))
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
