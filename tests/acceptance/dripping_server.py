"""Servers that keep an answer back, for the tests of what waits on them."""
import socket
import threading
import time


class LocalServer:
    """An HTTP server on 127.0.0.1 with a port of its own that hands each connection to handle(connection) on a
    thread of its own, until it is closed."""

    def __init__(self):
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(connection,), daemon=True).start()

    def handle(self, connection):
        connection.close()

    def close(self):
        self.stopping.set()
        self.listener.close()


class DrippingServer(LocalServer):
    """Answers every request with a chunked body of one byte every half second, for ever."""

    def __init__(self):
        self.requested = threading.Event()
        super().__init__()

    def handle(self, connection):
        with connection:
            try:
                connection.recv(65536)
                self.requested.set()
                connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                while not self.stopping.is_set():
                    connection.sendall(b"1\r\nO\r\n")
                    time.sleep(0.5)
            except OSError:
                pass


class HoldingServer(LocalServer):
    """Leaves the first request it reads unanswered until it is closed, and answers every later one with the
    bytes answer(request) gives. requests holds each request read, in order."""

    def __init__(self, answer):
        self.answer = answer
        self.requests = []
        self.lock = threading.Lock()
        self.held = threading.Event()
        super().__init__()

    def handle(self, connection):
        with connection:
            try:
                request = read_request(connection)
                if request is None:
                    return
                with self.lock:
                    self.requests.append(request)
                    first = len(self.requests) == 1
                if first:
                    self.held.set()
                    self.stopping.wait()
                    return
                connection.sendall(self.answer(request))
            except OSError:
                pass

    def count(self, text=b""):
        """How many requests read so far hold text."""
        with self.lock:
            return sum(1 for request in self.requests if text in request)



def read_request(connection):
    """One whole request (head and Content-Length body) from the connection; None when it closes first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        body += chunk
    return head + b"\r\n\r\n" + body


def answer_with(body, status=b"200 OK"):
    """A whole HTTP answer of that body."""
    return (b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\nConnection: close\r\n\r\n" + body)
