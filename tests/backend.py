"""A local stand-in for the backend service, for the HTTP tests.

`Backend` is a real HTTP/1.1 server on 127.0.0.1 (an ephemeral port), plain or over TLS. Each
test scripts its answers per path and reads back every request it received; `Http2Backend`
answers the same scripts over HTTP/2. An answer may also be a function of the recorded request
that returns the answer. `serve_job` scripts a whole job (submission, status, event stream) and
`submitted_payloads` reads back what was submitted. `ConnectProxy` is a small HTTPS (CONNECT) proxy that
records the tunnels it opens. `make_authority` creates a certificate authority and a server
certificate signed by it, for the TLS servers.
"""

import datetime
import ipaddress
import json
import select
import socket
import socketserver
import ssl
import threading
import http.server
from dataclasses import dataclass, field


@dataclass
class Reply:
    """One whole answer. A dict or list body is sent as JSON text."""

    status: int = 200
    body: object = b""
    headers: dict = field(default_factory=dict)

    def payload(self):
        if isinstance(self.body, (dict, list)):
            return json.dumps(self.body).encode()
        if isinstance(self.body, str):
            return self.body.encode()
        return self.body


@dataclass
class Stream:
    """A streamed answer. Items are sent in order: bytes or str are written and flushed, a number
    pauses that many seconds, HOLD keeps the connection open until the server stops (HOLD as a
    whole answer never sends a response at all). With
    `chunked`, `abort` drops the connection without the closing chunk; otherwise the end of the
    body is the end of the connection."""

    items: list
    status: int = 200
    chunked: bool = False
    abort: bool = False


@dataclass
class Raw:
    """An answer written as given, status line and head included, so that any framing can be
    forged (a length that is never sent, a head that never ends). Items as for Stream; the
    connection closes after the last one."""

    items: list


HOLD = object()
DROP = object()  # an answer: close the connection without a response


@dataclass
class Recorded:
    method: str
    path: str
    headers: dict  # lower-case names
    body: bytes


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body leave in separate writes: with Nagle's algorithm the body would
    # wait for the client's delayed acknowledgement of the head (about 40 ms on Linux).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._answer()

    def do_POST(self):
        self._answer()

    def _answer(self):
        backend = self.server.backend
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        headers = {k.lower(): v for k, v in self.headers.items()}
        backend.requests.append(Recorded(self.command, self.path, headers, body))
        answer = backend.next_answer(self.command, self.path)
        if callable(answer):
            answer = answer(backend.requests[-1])
        if answer is DROP or answer is HOLD:
            if answer is HOLD:  # accept the request, never answer it
                self.server.backend.stopping.wait(30)
            self.close_connection = True
            return
        if isinstance(answer, Stream):
            self._stream(answer, backend.stopping)
            return
        if isinstance(answer, Raw):
            self._raw(answer, backend.stopping)
            return
        data = answer.payload()
        self.send_response(answer.status)
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _raw(self, raw, stopping):
        self.close_connection = True
        for item in raw.items:
            if isinstance(item, (int, float)):
                if stopping.wait(item):
                    return
                continue
            try:
                self.wfile.write(item.encode() if isinstance(item, str) else item)
                self.wfile.flush()
            except OSError:
                return

    def _stream(self, stream, stopping):
        self.send_response(stream.status)
        self.send_header("Content-Type", "text/event-stream")
        if stream.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        for item in stream.items:
            if item is HOLD:
                stopping.wait(30)
                return
            if isinstance(item, (int, float)):
                if stopping.wait(item):
                    return
                continue
            data = item.encode() if isinstance(item, str) else item
            if stream.chunked:
                data = b"%x\r\n%s\r\n" % (len(data), data)
            try:
                self.wfile.write(data)
                self.wfile.flush()
            except OSError:
                return
        if stream.chunked and not stream.abort:
            self.wfile.write(b"0\r\n\r\n")


def close_tls(sock):
    """Ends the TLS session with its close_notify alert before the connection closes, as a TLS
    server must. Without it the end of the connection cannot be told from a cut, and a client on
    OpenSSL 3.6 fails a body that the end of the connection delimits (curl 7.88: "SSL_ERROR_SYSCALL,
    errno 0"; curl 8: "unexpected eof while reading"), where curl 7.88 on OpenSSL 3.0 took it."""
    try:
        sock.settimeout(2)
        sock.unwrap()
    except (OSError, ValueError):
        pass  # the client is gone, or did not answer the alert in time


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, backend, tls):
        self.backend = backend
        self.tls = tls
        super().__init__(("127.0.0.1", 0), _Handler)

    def finish_request(self, request, client_address):
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as exc:
                self.backend.handshake_failures.append(exc)
                return
        super().finish_request(request, client_address)
        if self.tls is not None:
            close_tls(request)

    def handle_error(self, request, client_address):
        pass  # a client that hangs up is part of the tests


class _Served:
    """A socketserver answering on a thread of its own until stop()."""

    def _serve(self, server, scheme):
        self._server = server
        self.port = server.server_address[1]
        self.url = f"{scheme}://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()

    def stop(self):
        self.stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


class _ThreadingServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Script(_Served):
    """Answers scripted per path and the requests received. `route(path, *answers)`: the
    answers are given in order, the last one again for every later request. An unscripted path
    gets a 404."""

    def __init__(self):
        self.requests = []
        self.stopping = threading.Event()
        self._routes = {}
        self._lock = threading.Lock()

    def route(self, path, *answers, method="GET"):
        self._routes[(method, path)] = list(answers)

    def next_answer(self, method, path):
        with self._lock:
            answers = self._routes.get((method, path))
            if not answers:
                return Reply(404, "no route")
            return answers.pop(0) if len(answers) > 1 else answers[0]


class Backend(_Script):
    """The scripted server over HTTP/1.1, plain or over TLS (`tls`: a server SSLContext)."""

    def __init__(self, tls=None):
        super().__init__()
        self.handshake_failures = []
        self._serve(_Server(self, tls), "https" if tls is not None else "http")



SUBMIT_PATH = "/cli/ostrel_python/contents/generate_tests"


def status_path(job_id):
    return f"/cli/ostrel_python/content_responses/{job_id}"


def stream_path(job_id):
    return status_path(job_id) + "/stream"


def serve_job(backend, result, job_id=7):
    """Scripts one job that is done at once: the submission gets `job_id`, its status is
    completed with `result`, and its event stream sends one completed event with it."""
    backend.route(SUBMIT_PATH, Reply(200, {"job_id": job_id, "status": "queued"}), method="POST")
    backend.route(status_path(job_id), Reply(200, {"status": "completed", "result": result}))
    event = json.dumps({"status": "completed", "result": result})
    backend.route(stream_path(job_id), Stream([f"data: {event}\n\n"]))


def submitted_payloads(backend):
    """The decompressed bodies of every submission received, in order."""
    import zlib

    return [
        zlib.decompress(r.body).decode("utf-8")
        for r in backend.requests
        if r.method == "POST" and r.path == SUBMIT_PATH
    ]


class Http2Backend(_Script):
    """The scripted server over HTTP/2 (TLS, ALPN "h2"), built on the `h2` protocol package.
    Answers are Reply objects, or Stream objects whose str/bytes items are sent as data frames."""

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
                sock.sendall(conn.data_to_send())
                sock.settimeout(0.1)
                pending = {}
                while not backend.stopping.is_set():
                    try:
                        data = sock.recv(65536)
                    except TimeoutError:
                        continue
                    except OSError:
                        return
                    if not data:
                        return
                    for event in conn.receive_data(data):
                        if isinstance(event, h2.events.RequestReceived):
                            pending[event.stream_id] = dict(event.headers)
                        elif isinstance(event, h2.events.DataReceived):
                            conn.acknowledge_received_data(
                                event.flow_controlled_length, event.stream_id
                            )
                            pending[event.stream_id].setdefault("body", b"")
                            pending[event.stream_id]["body"] += event.data
                        elif isinstance(event, h2.events.StreamEnded):
                            backend._answer(conn, event.stream_id, pending.pop(event.stream_id))
                    sock.sendall(conn.data_to_send())

        self._serve(_ThreadingServer(("127.0.0.1", 0), Handler), "https")

    def _answer(self, conn, stream_id, head):
        body = head.pop("body", b"")
        method, path = head.pop(":method"), head.pop(":path")
        headers = {k.lower(): v for k, v in head.items() if not k.startswith(":")}
        self.requests.append(Recorded(method, path, headers, body))
        answer = self.next_answer(method, path)
        if isinstance(answer, Stream):
            conn.send_headers(stream_id, [(":status", str(answer.status))])
            for item in answer.items:
                data = item.encode() if isinstance(item, str) else item
                conn.send_data(stream_id, data)
            conn.end_stream(stream_id)
            return
        data = answer.payload()
        conn.send_headers(
            stream_id, [(":status", str(answer.status)), ("content-length", str(len(data)))]
        )
        conn.send_data(stream_id, data, end_stream=True)



class ConnectProxy(_Served):
    """An HTTPS proxy: answers CONNECT host:port by opening a tunnel to that address, and records
    the head of every CONNECT request (lower-case header names)."""

    def __init__(self):
        self.connects = []
        self.stopping = threading.Event()
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                proxy._tunnel(self.request)

        self._serve(_ThreadingServer(("127.0.0.1", 0), Handler), "http")

    def _tunnel(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        self.connects.append((method, target, headers))
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        with socket.create_connection((host, int(port)), timeout=10) as upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            ends = [client, upstream]
            while not self.stopping.is_set():
                readable, _, _ = select.select(ends, [], [], 0.1)
                for end in readable:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is client else client).sendall(data)



def make_authority(directory, names=("127.0.0.1", "localhost")):
    """Writes ca.pem, server.pem and server.key into `directory`; the server certificate is signed
    by the authority and names `names` (IP addresses or DNS names). Returns the three paths."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=2)

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "ostrel test authority")])
    ca_cert = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(start)
        .not_valid_after(end)
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(False, False, False, False, False, True, True, False, False),
            critical=True,
        )
        .add_extension(
            x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False
        )
        .sign(ca_key, hashes.SHA256())
    )

    alt_names = []
    for name in names:
        try:
            alt_names.append(x509.IPAddress(ipaddress.ip_address(name)))
        except ValueError:
            alt_names.append(x509.DNSName(name))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, names[0])]))
        .issuer_name(ca_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(start)
        .not_valid_after(end)
        .add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False
        )
        .sign(ca_key, hashes.SHA256())
    )

    ca_path = directory / "ca.pem"
    cert_path = directory / "server.pem"
    key_path = directory / "server.key"
    ca_path.write_bytes(ca_cert.public_bytes(serialization.Encoding.PEM))
    cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(
        key.private_bytes(
            serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption(),
        )
    )
    return ca_path, cert_path, key_path


def server_context(cert_path, key_path, alpn=("http/1.1",)):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_path, key_path)
    context.set_alpn_protocols(list(alpn))
    return context
