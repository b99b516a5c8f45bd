"""Servers that misbehave on purpose, for the tests of the backend client against a hostile or
broken service. They complement `backend.py`:

`Http2Stream` answers scripted paths over HTTP/2 (TLS, ALPN "h2") like `backend.Http2Backend`,
but honours HTTP/2 flow control and the pauses of `Stream` items, so it can send bodies of many
megabytes or trickle them. `RecordingProxy` is a plain HTTP proxy that records the head of every
request it receives (the Authorization header would be in it) and answers 502 without going on.
"""

import socket
import socketserver
import ssl
import threading

from backend import HOLD, Recorded, Reply, Stream, _Script, _Served, _ThreadingServer


class _Closed(Exception):
    """The client went away or the server is stopping."""


class Http2Stream(_Script):
    def __init__(self, tls):
        super().__init__()
        import h2.config
        import h2.connection
        import h2.events

        backend = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                try:
                    sock = tls.wrap_socket(self.request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8")
                conn = h2.connection.H2Connection(config=config)
                conn.initiate_connection()
                sock.settimeout(0.1)
                pending = {}
                try:
                    sock.sendall(conn.data_to_send())
                    while not backend.stopping.is_set():
                        for event in backend._receive(sock, conn):
                            if isinstance(event, h2.events.RequestReceived):
                                pending[event.stream_id] = dict(event.headers)
                            elif isinstance(event, h2.events.DataReceived):
                                conn.acknowledge_received_data(
                                    event.flow_controlled_length, event.stream_id
                                )
                                head = pending[event.stream_id]
                                head["body"] = head.get("body", b"") + event.data
                            elif isinstance(event, h2.events.StreamEnded):
                                backend._answer(sock, conn, event.stream_id,
                                                pending.pop(event.stream_id))
                        sock.sendall(conn.data_to_send())
                except (_Closed, OSError, ssl.SSLError):
                    return
                except Exception:  # h2 protocol errors once the client reset the stream
                    return

        self._serve(_ThreadingServer(("127.0.0.1", 0), Handler), "https")

    def _receive(self, sock, conn):
        """Events of what the client sent; nothing when it sent nothing for a moment."""
        try:
            data = sock.recv(65536)
        except (socket.timeout, TimeoutError):
            return []
        if not data:
            raise _Closed()
        return conn.receive_data(data)

    def _send(self, sock, conn, stream_id, data):
        """Sends data frames as the client's flow-control window allows."""
        import h2.events

        while data:
            if self.stopping.is_set():
                raise _Closed()
            window = min(conn.local_flow_control_window(stream_id), conn.max_outbound_frame_size)
            if window <= 0:
                sock.sendall(conn.data_to_send())
                for event in self._receive(sock, conn):
                    if isinstance(event, (h2.events.StreamReset, h2.events.ConnectionTerminated)):
                        raise _Closed()
                continue
            conn.send_data(stream_id, data[:window])
            data = data[window:]
            sock.sendall(conn.data_to_send())

    def _answer(self, sock, conn, stream_id, head):
        body = head.pop("body", b"")
        method, path = head.pop(":method"), head.pop(":path")
        headers = {k.lower(): v for k, v in head.items() if not k.startswith(":")}
        self.requests.append(Recorded(method, path, headers, body))
        answer = self.next_answer(method, path)
        if isinstance(answer, Reply):
            data = answer.payload()
            conn.send_headers(
                stream_id, [(":status", str(answer.status)), ("content-length", str(len(data)))]
            )
            self._send(sock, conn, stream_id, data)
            conn.end_stream(stream_id)
            return
        assert isinstance(answer, Stream)
        conn.send_headers(stream_id, [(":status", str(answer.status))])
        sock.sendall(conn.data_to_send())
        for item in answer.items:
            if item is HOLD:
                self.stopping.wait(30)
                raise _Closed()
            if isinstance(item, (int, float)):
                if self.stopping.wait(item):
                    raise _Closed()
                continue
            self._send(sock, conn, stream_id, item.encode() if isinstance(item, str) else item)
        if answer.abort:
            raise _Closed()
        conn.end_stream(stream_id)


class RecordingProxy(_Served):
    """A plain HTTP proxy that records the head of each request (method, target, lower-case
    headers) and answers 502: it never forwards anything."""

    def __init__(self):
        self.heads = []
        self.stopping = threading.Event()
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                head = b""
                self.request.settimeout(5)
                try:
                    while b"\r\n\r\n" not in head:
                        data = self.request.recv(4096)
                        if not data:
                            break
                        head += data
                except OSError:
                    pass
                if head:
                    lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
                    method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
                    headers = {}
                    for line in lines[1:]:
                        name, _, value = line.partition(":")
                        headers[name.strip().lower()] = value.strip()
                    proxy.heads.append((method, target, headers))
                try:
                    self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                except OSError:
                    pass

        self._serve(_ThreadingServer(("127.0.0.1", 0), Handler), "http")
