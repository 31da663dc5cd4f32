"""A save server that never finishes its answer, for the tests of what waits on it."""
import socket
import threading
import time


class DrippingServer:
    """An HTTP server on 127.0.0.1 that answers every request with a chunked body of one byte every half
    second, for ever."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.requested = threading.Event()
        self.stopping = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.drip, args=(connection,), daemon=True).start()

    def drip(self, connection):
        with connection:
            try:
                connection.recv(65536)
                self.requested.set()
                connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                while not self.stopping:
                    connection.sendall(b"1\r\nO\r\n")
                    time.sleep(0.5)
            except OSError:
                pass

    def close(self):
        self.stopping = True
        self.listener.close()
