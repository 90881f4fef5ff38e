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
import sys

from msgbus_wire import frame, receive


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
