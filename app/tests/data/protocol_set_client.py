#!/usr/bin/python3
"""A remote client that gives the program a protocol text once.

    protocol_set_client.py PORT COMMAND FILE

Opens "VerdiLux" and sends the text of FILE with COMMAND: 6 sets "Protocol"
by name, 50 and 52 take the text as their one parameter. Prints the answer
as "result CODE TEXT" (TEXT the answer's first parameter, empty when it has
none) and exits with 0, or with 1 when no answer comes.
"""
import socket
import sys

from msgbus_wire import frame, receive


def main():
    port, command, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(path, 'rb') as f:
        text = f.read().decode('cp1252')
    s = socket.create_connection(('127.0.0.1', port), timeout=110)
    s.sendall(frame(0, 1, 'VerdiLux', word1=5))
    while receive(s)[0] != 5:
        pass
    params = ('Protocol', text) if command == 6 else (text,)
    s.sendall(frame(1, command, *params, word1=9))
    while True:
        word1, _, answered, result, values = receive(s)
        if word1 == 9 and answered == command:
            first = values[0] if values else ''
            print('result %d %s' % (result, first), flush=True)
            return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except (OSError, EOFError) as e:
        print('FAIL: %s' % e, flush=True)
        sys.exit(1)
