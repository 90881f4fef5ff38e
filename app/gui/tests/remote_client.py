#!/usr/bin/python3
"""A remote-control client of the running Verdilux7 program, as another
program on the machine would talk to it (socket and struct only).

    remote_client.py PORT session P   opens "VerdiLux", lists the properties,
                                      fetches a frame (53, 106), makes the protocol
                                      file P current (50, 52), measures (100),
                                      measures and stops (50, 51), reads results
                                      (104, 105, 453),
                                      saves (54) and ends the program (55)
    remote_client.py PORT slow        a client that stops reading while
                                      another publishes 10^4 values
    remote_client.py PORT exit        ends the program (55)
    remote_client.py PORT started     opens "VerdiLux", waits for the device
                                      name the Live page's start gives, and
                                      ends the program (55)
    remote_client.py PORT measure N P opens "VerdiLux", makes the protocol file P
                                      current (52) and measures it N times
                                      (100), each to its end
    remote_client.py PORT running P   opens "VerdiLux", makes the protocol file P
                                      current (52), starts it (100) and leaves
                                      it running once its "Percent" is past 0
    remote_client.py PORT script      opens "VerdiLux" and starts the measurement
                                      script (101)
    remote_client.py PORT protocol P  opens "VerdiLux" and makes the protocol
                                      file P current (52)
    remote_client.py PORT start-with P
                                      opens "VerdiLux" and measures with the
                                      text of the protocol file P (50), to
                                      its end
    remote_client.py PORT refused P   opens "VerdiLux", makes the protocol file P
                                      current (52), asks for its start (100,
                                      50) and ends the program (55); prints
                                      "COMMAND RESULT TEXT" for each start
    remote_client.py PORT work P      opens "VerdiLux" and asks for work with the
                                      protocol file P: sets "Protocol" (6), its
                                      duration (52), starts it (50, 100), starts
                                      the script (101), saves (54), ends the
                                      program (55); prints "COMMAND RESULT TEXT"
                                      for each answer

Each check that fails prints "FAIL: ..." and the exit status is 1.
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'data'))
from msgbus_wire import frame, read_exact  # noqa: E402

failures = []
# two kilobytes per value: 10^4 of them outgrow what the kernel buffers for a
# client that stopped reading
PAD = 'x' * 2000


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL: ' + what, flush=True)


class Message:
    def __init__(self, body):
        self.word1, self.service, self.word3, self.command, self.result = struct.unpack_from('<5i', body)
        self.params = []
        at = 20
        while at < len(body):
            tag = body[at]
            at += 1
            if tag == 1:
                self.params.append(struct.unpack_from('<i', body, at)[0])
                at += 4
            elif tag == 2:
                self.params.append(struct.unpack_from('<d', body, at)[0])
                at += 8
            elif tag in (3, 4):
                n, = struct.unpack_from('<i', body, at)
                at += 4
                raw = body[at:at + n]
                self.params.append(raw.decode('cp1252') if tag == 3 else raw)
                at += n
            else:
                break

    def __repr__(self):
        shown = [p if not isinstance(p, bytes) else '<%d bytes>' % len(p) for p in self.params]
        return '(%d %d %d cmd %d result %d %r)' % (self.word1, self.service, self.word3, self.command,
                                                   self.result, shown)


def receive(s):
    n, = struct.unpack('<i', read_exact(s, 4))
    return Message(read_exact(s, n))


def answer(s, command, word1):
    """The answer to a request: messages before it (published values) are
    returned too."""
    before = []
    while True:
        m = receive(s)
        if m.word1 == word1 and m.command in (command, 7) and not (m.command == 7 and command != 7 and m.word1 == 0):
            return m, before
        before.append(m)


def connect(port):
    s = socket.create_connection(('127.0.0.1', port), timeout=120)
    return s


def session(port, protocol_file):
    s = connect(port)
    s.sendall(frame(0, 1, 'VerdiLux', word1=5))
    m, _ = answer(s, 1, 5)
    check((m.result, m.params) == (1, [1, 'Open service successful']), 'open VerdiLux: %r' % m)

    # every property, as values with the request's word3
    s.sendall(frame(1, 8, word1=6, word3=77))
    m, _ = answer(s, 8, 6)
    check(m.result == 1, 'send all: %r' % m)
    names = []
    deadline = time.time() + 60
    while 'Mask' not in names or not any(n.startswith('Track') for n in names):
        v = receive(s)
        if v.command == 7 and v.word3 == 77:
            names.append(v.params[0])
        if time.time() > deadline:
            break
    fixed = ['Busy', 'Height', 'Shutter', 'Sensitivity', 'Ready', 'Protocol', 'Script', 'Status', 'Percent',
             'DeviceName', 'Version', 'PlantID', 'DiscSize', 'DiscFree', 'TarName', 'CloudPath', 'Mask']
    check(names[:len(fixed)] == fixed, 'the properties in order: %r' % names)
    lights = names[len(fixed):]
    check('Switch0' in lights and 'Switch0Name' in lights and 'Switch0Enabled' in lights, 'switches: %r' % lights)
    # the track list follows; read it up to its end (the next request's answer)
    s.sendall(frame(1, 7, 'Busy', word1=8))
    while True:
        v = receive(s)
        if v.word1 == 8:
            break
        if v.command == 7 and v.word3 == 77:
            lights.append(v.params[0])
    check(any(n.startswith('Track') for n in lights), 'tracks: %r' % lights)
    first_track = min(i for i, n in enumerate(lights) if n.startswith('Track'))
    check(all(not n.startswith('Switch') for n in lights[first_track:]), 'switches before tracks: %r' % lights)

    # a command "main" does not have
    s.sendall(frame(0, 12, word1=9))
    m, _ = answer(s, 12, 9)
    check((m.result, m.params) == (-18, ['In RemoteCall not implemented function with ID:12']),
          'command 12 of main: %r' % m)

    # a frame of the camera
    s.sendall(frame(1, 53, word1=10))
    m, _ = answer(s, 53, 10)
    check(m.result == 1 and len(m.params) == 5, 'frame: %r' % m)
    if len(m.params) == 5:
        w, h, bits, bpp, pixels = m.params
        check(w > 0 and h > 0 and bpp in (1, 2, 4) and 0 < bits <= 8 * bpp, 'frame size: %r' % m)
        check(len(pixels) == w * h * bpp, 'frame bytes: %d for %dx%dx%d' % (len(pixels), w, h, bpp))
        print('frame %dx%d %d bits %d bytes per pixel' % (w, h, bits, bpp), flush=True)

    # the same frame sent later by a job: the acknowledgement first
    s.sendall(frame(1, 106, word1=18, word3=19))
    m, _ = answer(s, 106, 18)
    check(m.result == 1 and m.params == [], 'snapshot acknowledged: %r' % m)
    later, _ = answer(s, 106, 0)
    check((later.service, later.word3, later.result) == (1, 19, 1) and len(later.params) == 5,
          'snapshot frame: %r' % later)

    # a protocol that does not compile reaches the editor and is refused
    s.sendall(frame(1, 50, 'TS=20ms\n<0s>=>no_such_macro\n', word1=20))
    m, _ = answer(s, 50, 20)
    check((m.result, m.params) == (-99, ['Protocol is invalid.']), 'start of a broken protocol: %r' % m)

    # the protocol's duration: the text becomes the current protocol
    with open(protocol_file, encoding='cp1252') as f:
        protocol = f.read()
    s.sendall(frame(1, 52, protocol, word1=12))
    m, _ = answer(s, 52, 12)
    check(m.result == 1 and len(m.params) == 1 and m.params[0] > 1, 'protocol duration: %r' % m)
    print('duration %r s' % m.params, flush=True)

    # measuring (50 with the same text), stopped (51) once it runs
    s.sendall(frame(1, 50, protocol, word1=21))
    m, _ = answer(s, 50, 21)
    check(m.result == 1, 'start with a protocol: %r' % m)
    progressed = False
    stop_deadline = time.time() + 120
    while not progressed and time.time() < stop_deadline:
        v = receive(s)
        progressed = v.command == 7 and v.word1 == 0 and v.params[0] == 'Percent' and v.params[1] > 0
    s.sendall(frame(1, 51, word1=22))
    m, _ = answer(s, 51, 22)
    check(m.result == 1 and m.params == [], 'stop: %r' % m)
    end = None
    busy = 1
    while (end is None or busy != 0) and time.time() < stop_deadline:
        v = receive(s)
        if v.command == 7 and v.word1 == 0 and v.params[0] == 'Busy':
            busy = v.params[1]
        elif v.command == 0:
            end = v
    check(end is not None and (end.result, end.params) == (-98, ['Verdilux: Measuring user terminate']),
          'end of a stopped measurement: %r' % end)

    # a measurement of the current protocol: "Busy", "Percent", then the end
    seen = measure_to_end(s, 11)
    check(('Busy', 1) in seen, 'Busy broadcast: %r' % sorted(seen))
    check(any(n == 'Percent' for n, _ in seen), 'Percent broadcast: %r' % sorted(seen))

    # the Result page's values through the functions the window handed over
    s.sendall(frame(1, 104, 'NoSuchParameter', 0, word1=23))
    m, _ = answer(s, 104, 23)
    check(m.result == -15 and m.params[0].startswith('Wrong name:') and m.params[0].endswith(':NoSuchParameter'),
          'an unknown analysis value: %r' % m)
    s.sendall(frame(1, 105, -1, word1=24))
    m, _ = answer(s, 105, 24)
    check((m.result, m.params) == (1, []), 'an area outside the list: %r' % m)
    s.sendall(frame(1, 453, 'Numeric', word1=25))
    m, _ = answer(s, 453, 25)
    check(m.result == 1 and m.params and isinstance(m.params[0], int) and m.params[0] >= 0,
          'the table Numeric: %r' % m)
    if m.result == 1 and m.params and m.params[0] > 0:
        check((len(m.params) - 1) % m.params[0] == 0, 'whole rows: %r' % m)
    s.sendall(frame(1, 453, 'numeric', word1=26))
    m, _ = answer(s, 453, 26)
    check((m.result, m.params) == (1, [0]), 'a table of no such name: %r' % m)

    # the program's end asks no question: unsaved work is refused
    s.sendall(frame(1, 55, word1=13))
    m, _ = answer(s, 55, 13)
    check((m.result, m.params) == (0, ['The experiment has unsaved changes: save it first.']),
          'end with unsaved work: %r' % m)
    # saved below the documents folder, and listed there
    s.sendall(frame(1, 54, 'remote.tar', word1=14))
    m, _ = answer(s, 54, 14)
    check(m.result == 1 and m.params == [], 'save: %r' % m)
    s.sendall(frame(1, 450, '', '*.tar', word1=15))
    m, _ = answer(s, 450, 15)
    check(len(m.params) == 1 and m.params[0].endswith('/Documents/Verdilux7/remote.tar'), 'listing: %r' % m)
    s.sendall(frame(1, 54, '../remote.tar', word1=16))
    m, _ = answer(s, 54, 16)
    check(m.result == 0, 'save outside: %r' % m)
    # now it ends
    s.sendall(frame(1, 55, word1=17))
    m, _ = answer(s, 55, 17)
    check(m.result == 1 and m.params == [], 'exit acknowledged: %r' % m)
    s.settimeout(60)
    try:
        while s.recv(4096):
            pass
    except (ConnectionResetError, socket.timeout):
        pass
    s.close()


def slow(port):
    """Three clients: one stops reading, one publishes 10^4 values (command
    6 on "PlantID"), both that one and a third, reading all the while,
    receive every one of them."""
    sender = connect(port)
    reader = connect(port)
    stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.connect(('127.0.0.1', port))
    time.sleep(0.5)
    count = 10000
    expected = ['plant %05d' % k + PAD for k in range(count)]
    results = {}
    progress = {'publisher': 0, 'reader': 0}

    def values(name, sock, acks):
        got = []
        answered = 0
        try:
            while len(got) < count or answered < acks:
                m = receive(sock)
                if m.command == 7 and m.word1 == 0 and m.params and m.params[0] == 'PlantID':
                    got.append(m.params[1])
                    progress[name] = len(got)
                elif m.command == 6:
                    answered += m.result == 1
        except (OSError, EOFError) as e:
            print('%s: %r after %d values' % (name, e, len(got)), flush=True)
        results[name] = (got, answered)

    threads = [threading.Thread(target=values, args=('publisher', sender, count)),
               threading.Thread(target=values, args=('reader', reader, 0))]
    for t in threads:
        t.start()
    # in steps the reading clients keep up with (a busy machine may hold
    # this process up); the stalled one falls behind by all of it
    step = 100
    for at in range(0, count, step):
        waited = time.time() + 60
        while min(progress.values()) < at - 2 * step and time.time() < waited and all(t.is_alive() for t in threads):
            time.sleep(0.001)
        sender.sendall(b''.join(frame(1, 6, 'PlantID', v, word1=1000 + k)
                                for k, v in enumerate(expected[at:at + step], at)))
    for t in threads:
        t.join()
    got, answered = results['publisher']
    check(got == expected, 'the publisher receives every value in order (%d)' % len(got))
    check(answered == count, 'every set answered (%d)' % answered)
    got, _ = results['reader']
    check(got == expected, 'the reading client receives every value in order (%d)' % len(got))
    # the stalled client was closed: reading now ends before all values arrive
    stalled.settimeout(60)
    received = 0
    closed = False
    try:
        while True:
            chunk = stalled.recv(1 << 16)
            if not chunk:
                closed = True
                break
            received += len(chunk)
    except (ConnectionResetError, socket.timeout):
        closed = True
    check(closed, 'the stalled client is closed')
    check(received < count * len(PAD), 'the stalled client got %d bytes, not every value' % received)
    # the program still answers at once
    started = time.time()
    reader.sendall(frame(1, 7, 'PlantID', word1=3))
    m, _ = answer(reader, 7, 3)
    check(m.params == ['PlantID', expected[-1]], 'last value: %r' % m.params[:1])
    print('answer after the flood in %.3f s' % (time.time() - started), flush=True)


def measure_to_end(s, word1, protocol=None):
    """A measurement of the current protocol (100), or of the text given
    (50), up to its end and the camera's release ("Busy" 0 after the end);
    the (name, value) pairs it broadcast on the way."""
    command, params = (100, ()) if protocol is None else (50, (protocol,))
    s.sendall(frame(1, command, *params, word1=word1))
    m, _ = answer(s, command, word1)
    check(m.result == 1, 'start measuring: %r' % m)
    seen = set()
    end = None
    busy = None
    deadline = time.time() + 120
    while (end is None or busy != 0) and time.time() < deadline:
        v = receive(s)
        if v.command == 7 and v.word1 == 0:
            seen.add((v.params[0], v.params[1]))
            if v.params[0] == 'Busy':
                busy = v.params[1]
        elif v.command == 0:
            end = v
    check(end is not None and (end.result, end.params) == (2, ['Verdilux: Measuring -> Ok']),
          'end of measuring: %r' % end)
    return seen


def opened(port):
    """A connection that opened VerdiLux."""
    s = connect(port)
    s.sendall(frame(0, 1, 'VerdiLux', word1=5))
    m, _ = answer(s, 1, 5)
    check(m.result == 1, 'open VerdiLux: %r' % m)
    return s


def protocol_text(protocol_file):
    with open(protocol_file, encoding='cp1252') as f:
        return f.read()


def with_protocol(port, protocol_file):
    """A connection that opened VerdiLux and gave it the protocol of `protocol_file`."""
    s = opened(port)
    s.sendall(frame(1, 52, protocol_text(protocol_file), word1=6))
    m, _ = answer(s, 52, 6)
    check(m.result == 1, 'protocol duration: %r' % m)
    return s


def protocol(port, protocol_file):
    """Gives the protocol of `protocol_file` for its duration, and goes."""
    with_protocol(port, protocol_file).close()


def measure(port, times, protocol_file):
    s = with_protocol(port, protocol_file)
    for k in range(int(times)):
        measure_to_end(s, 10 + k)
    s.close()


def start_with(port, protocol_file):
    """A measurement started with the text of `protocol_file` (50), up to
    its end."""
    s = opened(port)
    measure_to_end(s, 9, protocol_text(protocol_file))
    s.close()


def running(port, protocol_file):
    s = with_protocol(port, protocol_file)
    s.sendall(frame(1, 100, word1=7))
    m, _ = answer(s, 100, 7)
    check(m.result == 1, 'start measuring: %r' % m)
    percent = 0
    deadline = time.time() + 120
    while percent <= 0 and time.time() < deadline:
        v = receive(s)
        if v.command == 7 and v.word1 == 0 and v.params[0] == 'Percent':
            percent = v.params[1]
        check(v.command != 0, 'the measurement ended: %r' % v)
        if v.command == 0:
            break
    check(percent > 0, 'no progress of the measurement')
    print('running at %d %%' % percent, flush=True)
    s.close()


def end(port):
    s = connect(port)
    s.sendall(frame(1, 55, word1=4))
    m, _ = answer(s, 55, 4)
    check(m.result == 1 and m.params == [], 'exit acknowledged: %r' % m)
    s.settimeout(60)
    try:
        while s.recv(4096):
            pass
    except (ConnectionResetError, socket.timeout):
        pass


def started(port):
    """The program answers and its start has run to its end: the product
    service opens, and "DeviceName", which the Live page's start (the last
    step, after the server's) gives it, is there. Then the program ends."""
    s = connect(port)
    s.sendall(frame(0, 1, 'VerdiLux', word1=5))
    m, _ = answer(s, 1, 5)
    check((m.result, m.params) == (1, [1, 'Open service successful']), 'open VerdiLux: %r' % m)
    name = ''
    asked = 100
    deadline = time.time() + 60
    while not name and time.time() < deadline:
        s.sendall(frame(1, 7, 'DeviceName', word1=asked))
        m, _ = answer(s, 7, asked)
        name = m.params[1] if len(m.params) == 2 else ''
        asked += 1
        if not name:
            time.sleep(0.05)
    check(name != '', 'no device name: the Live page did not start')
    print('device %r' % name, flush=True)
    s.close()
    end(port)


def script(port):
    s = opened(port)
    s.sendall(frame(1, 101, word1=8))
    m, _ = answer(s, 101, 8)
    check(m.result == 1, 'start the script: %r' % m)
    s.close()


def work(port, protocol_file):
    s = opened(port)
    protocol = protocol_text(protocol_file)
    asked = ((6, ('Protocol', protocol)), (52, (protocol,)), (50, (protocol,)), (100, ()), (101, ()),
             (54, ('work.tar',)), (55, ()))
    for word1, (command, params) in enumerate(asked, start=20):
        s.sendall(frame(1, command, *params, word1=word1))
        m, _ = answer(s, command, word1)
        text = m.params[-1] if m.params and isinstance(m.params[-1], str) else ''
        print('%d %d %s' % (command, m.result, text), flush=True)
    s.close()


def refused(port, protocol_file):
    s = with_protocol(port, protocol_file)
    for word1, (command, params) in enumerate(((100, ()), (50, (protocol_text(protocol_file),))), start=30):
        s.sendall(frame(1, command, *params, word1=word1))
        m, _ = answer(s, command, word1)
        text = m.params[-1] if m.params and isinstance(m.params[-1], str) else ''
        print('%d %d %s' % (command, m.result, text), flush=True)
    s.sendall(frame(1, 55, word1=40))
    m, _ = answer(s, 55, 40)
    check(m.result == 1, 'end the program: %r' % m)
    s.close()


def main():
    port = int(sys.argv[1])
    {'session': session, 'slow': slow, 'exit': end, 'started': started,
     'measure': measure, 'running': running, 'work': work, 'script': script,
     'protocol': protocol, 'start-with': start_with, 'refused': refused}[sys.argv[2]](port, *sys.argv[3:])
    print('failures: %d' % len(failures), flush=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
