#!/usr/bin/python3
"""A remote client that exchanges the "Protocol" text with the program.

    protocol_client.py PORT TEXT

Opens "VerdiLux", sets "Protocol" to TEXT (command 6), then reads the
values the program publishes: TEXT once (its own set), after which it sets
"PlantID" to "echoed" (the test's cue for a change in the program), then
the program's own text once, and nothing more about "Protocol" within two
seconds after that. Prints "own N other M" and exits with 1 on a failed check.
"""
import socket
import sys
import time

from msgbus_wire import frame, receive


def main():
    port, text = int(sys.argv[1]), sys.argv[2]
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    s.sendall(frame(0, 1, 'VerdiLux', word1=5))
    while receive(s)[0] != 5:
        pass
    s.sendall(frame(1, 6, 'Protocol', text, word1=6))
    own = other = 0
    answered = False
    quiet_until = None
    deadline = time.time() + 120
    while time.time() < deadline:
        if quiet_until is not None:
            left = quiet_until - time.time()
            if left <= 0:
                break
            s.settimeout(left)
        try:
            word1, _, command, result, params = receive(s)
        except socket.timeout:
            break
        if word1 == 6:
            answered = result == 1
        elif command == 7 and word1 == 0 and params and params[0] == 'Protocol':
            if params[1] == text:
                own += 1
                s.sendall(frame(1, 6, 'PlantID', 'echoed', word1=7))
            else:
                other += 1
                if quiet_until is None:
                    quiet_until = time.time() + 2
    print('own %d other %d' % (own, other), flush=True)
    ok = answered and own == 1 and other == 1
    if not ok:
        print('FAIL: answered %r' % answered, flush=True)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
