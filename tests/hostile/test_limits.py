"""What one hostile client can make the service read, hold and answer: bodies, encodings, headers,
framing, ranges and malformed JSON, against a service with no tokens and one with tokens (where
the client sends none: the limits must hold before authentication is ever looked at).

Both services live for the whole module, so the last test bounds their peak memory after every
attack here."""

from __future__ import annotations

import contextlib
import gzip
import json
import select
import socket
import time

import pytest

from hostile_conftest import (GOOD_BODY, GOOD_PATH, HOST, MIB, TOKEN, Conn, Service, chunked,
                              flood, good, head, make_store, request)

MAX_BODY = 1 * MIB
READ_TIMEOUT = 2
SERVE_ARGS = ("--max-body", "1MiB", "--read-timeout", str(READ_TIMEOUT), "--threads", "2")
# What one refused request may add to the service's peak: the bytes read before the refusal
# (at most --max-body) in the parser's buffer and body, with room for the allocator.
REFUSED_KB = 2 * MAX_BODY // 1024 + 2048


@pytest.fixture(scope="module")
def services(tmp_path_factory):
    opened = {}
    try:
        for kind, tokens in (("open", None), ("guarded", TOKEN)):
            folder = make_store(tmp_path_factory.mktemp(kind) / "store")
            opened[kind] = Service(folder, *SERVE_ARGS, tokens=tokens)
        yield opened
    finally:
        for service in opened.values():
            service.stop()


KINDS = ("open", "guarded")


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("length", [10**12, MAX_BODY + 1])
def test_declared_length_over_limit_refused_before_body(services, kind, length):
    service = services[kind]
    with Conn(service.port) as conn:
        start = time.monotonic()
        conn.send(head("POST", GOOD_PATH,
                       [f"Content-Length: {length}", f"Authorization: Bearer {TOKEN}"]))
        answer = conn.response(timeout=2)
        assert time.monotonic() - start < 1.0
        assert answer.status == 413
        assert "usageError" in answer.json()
        assert conn.closed(timeout=2)
    good(service.port, [f"Authorization: Bearer {TOKEN}"])


def one_terabyte_chunk():
    yield f"{10**12:x}\r\n".encode()
    for _ in range(200 * MIB // (64 * 1024)):
        yield bytes(64 * 1024)


def long_extension():
    yield b"2;x="
    for _ in range(10 * MIB // (64 * 1024)):
        yield b"a" * (64 * 1024)
    yield b"\r\n{}\r\n0\r\n\r\n"


def endless_trailer():
    yield b"2\r\n{}\r\n0\r\n"
    for _ in range(300):
        yield b"X-T: a\r\n" * 1000
    yield b"\r\n"


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("pieces, statuses", [
    (lambda: chunked(200 * MIB), {413}),
    (one_terabyte_chunk, {413}),
    # Not body bytes: refused as malformed or oversized, either way cut.
    (long_extension, {400, 413, 431}),
    (endless_trailer, {400, 413, 431}),
], ids=["200MiB", "1TB-chunk", "10MiB-extension", "300k-trailer-lines"])
def test_chunked_body_cut_at_limit(services, kind, pieces, statuses):
    service = services[kind]
    auth = [f"Authorization: Bearer {TOKEN}"]
    header = head("POST", GOOD_PATH, ["Transfer-Encoding: chunked"] + auth)
    with service.growth() as grown:
        result = flood(service.port, header, pieces(),
                       meanwhile=lambda: good(service.port, auth), every=4)
    assert result.response is not None and result.response.status in statuses, result
    assert result.closed
    # The socket buffers of both ends take a few MB more than the service read.
    assert result.sent < MAX_BODY + 16 * MIB
    assert grown.kb < REFUSED_KB, f"{grown.kb} kB"
    good(service.port, auth)


# A declared length over the limit is refused (413) on the header alone; one within it is not read
# without a token either.
@pytest.mark.parametrize("framing", [["Transfer-Encoding: chunked"], [f"Content-Length: {MAX_BODY}"]],
                         ids=["chunked", "length"])
@pytest.mark.parametrize("auth", [[], ["Authorization: Bearer wrong-token-of-enough-length"]],
                         ids=["no-token", "wrong-token"])
def test_body_without_a_valid_token_never_read(services, framing, auth):
    service = services["guarded"]
    header = head("POST", GOOD_PATH, framing + auth)
    with service.growth() as grown:
        result = flood(service.port, header, chunked(200 * MIB) if "chunked" in framing[0]
                       else (bytes(64 * 1024) for _ in range(MAX_BODY // (64 * 1024))))
    assert result.response is not None and result.response.status == 401, result
    assert result.closed
    # Refused on the header: what was read is what the socket buffers and the short drain held.
    assert result.sent < 16 * MIB
    assert grown.kb < 2048, f"{grown.kb} kB"
    good(service.port, [f"Authorization: Bearer {TOKEN}"])


@pytest.mark.parametrize("path", ["/healthz", "/v1/operations"])
def test_pipelined_requests_never_read_back(services, path):
    service = services["open"]
    batch = head("GET", path) * 1000
    sent = 0
    with service.growth() as grown, socket.create_connection((HOST, service.port)) as sock:
        sock.setblocking(False)
        end = time.monotonic() + 5
        # Answers back up unread, so the service must stop reading: sending stalls.
        for _ in range(100_000):
            if time.monotonic() >= end or sent >= 256 * MIB:
                break
            if not select.select([], [sock], [], 0.5)[1]:
                break
            with contextlib.suppress(BlockingIOError):
                sent += sock.send(batch)
        good(service.port)
    assert sent < 64 * MIB
    assert grown.kb < 4096, f"{grown.kb} kB"


# A few kB that inflate to 16 MiB: the size of the body says nothing of what it would become.
BOMB = gzip.compress(bytes(16 * MIB), 9)


@pytest.mark.parametrize("encoding", ["gzip", "GZIP", "deflate", "br", "x-gzip", "gzip, identity"])
def test_encoded_body_refused_never_inflated(services, encoding):
    service = services["open"]
    header = head("POST", GOOD_PATH, [f"Content-Encoding: {encoding}"], BOMB)
    with service.growth() as grown:
        result = flood(service.port, header, [BOMB])
    assert result.response is not None and result.response.status == 415, result
    assert "usageError" in result.response.json()
    assert result.closed
    assert grown.kb < 2048, f"{grown.kb} kB"
    good(service.port)


def test_identity_encoding_is_served(services):
    answer = request(services["open"].port, "POST", GOOD_PATH, GOOD_BODY,
                     ["Content-Encoding: identity"])
    assert answer.status == 200, answer


def huge_field():
    yield b"X-Filler: " + b"a" * (17 * 1024) + b"\r\n"


def many_lines():
    line = b"X-A: b\r\n"
    for _ in range(300_000 // 1000):
        yield line * 1000


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("fields", [huge_field, many_lines], ids=["17KiB-field", "300k-lines"])
def test_oversized_header_section(services, kind, fields):
    service = services[kind]
    start = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    with service.growth() as grown:
        result = flood(service.port, start, [*fields(), b"\r\n"],
                       meanwhile=lambda: good(service.port, [f"Authorization: Bearer {TOKEN}"]),
                       every=50)
    assert result.closed
    assert result.response is None or result.response.status == 431, result
    assert grown.kb < 2048, f"{grown.kb} kB"


def test_post_without_framing_has_empty_body(services):
    port = services["open"].port
    with Conn(port) as conn:
        # Left open: the answer must not wait for the client to close its side.
        conn.send(head("POST", GOOD_PATH))
        answer = conn.response(timeout=2)
        assert answer.status == 400
        assert "needs a value" in answer.json()["usageError"]["message"]
        # Nothing was taken as a body, so the same connection carries the next request.
        conn.send(head("POST", GOOD_PATH, body=GOOD_BODY) + GOOD_BODY)
        assert conn.response(timeout=2).status == 200


def large_arguments() -> bytes:
    entries = [[7001 + i, {"$array": [501, 100.0]}] for i in range(3000)]
    body = json.dumps({"i_oDicBPProductQuan": {"$dict": entries}}).encode()
    assert len(body) > 100_000
    return body


@pytest.mark.parametrize("content_type", [
    "application/x-www-form-urlencoded", "text/plain", "application/octet-stream",
    "multipart/form-data; boundary=x", None])
def test_any_content_type_takes_large_json(services, content_type):
    headers = [f"Content-Type: {content_type}"] if content_type else []
    answer = request(services["open"].port, "POST", "/v1/Contract/GetActiveContractLinesProc",
                     large_arguments(), headers, timeout=10)
    assert answer.status == 200, answer.body[:300]
    assert answer.body.startswith(b'{"result": ')


# 2,700 overlapping ranges; "0-0,1-1,2-2,..." up to 2,699 would be 25 kB, over the header
# limit itself, so the offsets cycle.
RANGES = "bytes=" + ",".join(f"{i % 10}-{i % 10}" for i in range(2700))


@pytest.mark.parametrize("path", ["/v1/operations", "/healthz"])
@pytest.mark.parametrize("kind", KINDS)
def test_range_ignored(services, kind, path):
    port = services[kind].port
    auth = [f"Authorization: Bearer {TOKEN}"]
    whole = request(port, "GET", path, headers=auth)
    ranged = request(port, "GET", path, headers=[*auth, f"Range: {RANGES}"])
    assert whole.status == 200
    assert (ranged.status, ranged.body) == (whole.status, whole.body)
    assert "content-range" not in ranged.headers
    assert not ranged.headers["content-type"].startswith("multipart")


GOOD_TEXT = GOOD_BODY.decode()


@pytest.mark.parametrize("body", [
    b"{} x",
    GOOD_BODY + b" {}",
    GOOD_BODY + b"\x00",
    b"{\"i_lContractHeaderID\": 1\x00, \"i_lContractLineID\": 1, \"i_fQuantity\": 60.0}",
    b"\x00",
    b'{"a":1,"a":2}',
    GOOD_TEXT.replace("{", '{"i_fQuantity": 1.0, ').encode(),
    GOOD_TEXT.replace("{", '{"I_FQUANTITY": 1.0, ').encode(),  # names match without case
    b"[1, 2]",
    b"\xff\xfe{}",
    # Nesting deep enough to overflow the stack of a decoder that recurses without a bound.
    b'{"i_fQuantity": ' + b"[" * 100_000,
    GOOD_TEXT.replace("60.0", "[" * 100_000 + "60.0" + "]" * 100_000).encode(),
], ids=["trailing-word", "two-objects", "trailing-nul", "inner-nul", "nul", "duplicate-unknown",
        "duplicate-param", "duplicate-case", "array", "not-utf8", "deep-unclosed", "deep-value"])
def test_malformed_body_is_usage_error(services, body):
    answer = request(services["open"].port, "POST", GOOD_PATH, body)
    assert answer.status == 400, answer
    assert isinstance(answer.json()["usageError"]["message"], str)


def test_body_trickle_cut_by_deadline(services):
    service = services["open"]
    with Conn(service.port) as conn:
        start = time.monotonic()
        conn.send(head("POST", GOOD_PATH, [f"Content-Length: {len(GOOD_BODY)}"]))
        cut = False
        for byte in GOOD_BODY[:2 * READ_TIMEOUT + 4]:  # bounded: more seconds than the deadline
            try:
                conn.send(bytes([byte]))
            except (BrokenPipeError, ConnectionResetError):
                cut = True
                break
            if conn.closed(timeout=1.0):
                cut = True
                break
        elapsed = time.monotonic() - start
    assert cut
    assert elapsed < READ_TIMEOUT + 1.5
    good(service.port)


# The service itself is some 15 MB; 64 MB leaves room for its pools and arenas. A body lives in
# memory at most a few times over: the parser's buffer, the request's string and the argument
# document made from it.
PEAK_KB = 64 * 1024 + 4 * MAX_BODY // 1024


@pytest.mark.parametrize("kind", KINDS)
def test_peak_memory_after_every_attack(services, kind):
    service = services[kind]
    good(service.port, [f"Authorization: Bearer {TOKEN}"])
    service.hwm_kb()
    assert service.peak_kb < PEAK_KB, f"peak {service.peak_kb} kB"
