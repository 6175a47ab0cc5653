"""What one hostile client makes the service read, hold and answer, with no tokens and with tokens
(the limits hold before authentication). Services live for the module: the last test bounds their
peak after every attack."""

import contextlib
import gzip
import json
import socket
import time

import pytest

from hostile_conftest import (AUTH, GOOD_BODY, GOOD_PATH, HOST, MIB, TOKEN, Service, flood, good,
                              head, make_store, repeat, request)

MAX_BODY = 1 * MIB
READ_TIMEOUT = 2


@pytest.fixture(scope="module")
def services(tmp_path_factory):
    args = ("--max-body", "1MiB", "--read-timeout", str(READ_TIMEOUT), "--threads", "2")
    with contextlib.ExitStack() as stack:
        yield {kind: stack.enter_context(
            Service(make_store(tmp_path_factory.mktemp(kind) / "store"), *args, tokens=tokens))
            for kind, tokens in (("open", None), ("guarded", TOKEN))}


def post(*lines: str) -> bytes:
    return head("POST", GOOD_PATH, lines)


K64 = 64 * 1024
DATA = b"[" + b"1," * (K64 // 2 - 1) + b"1"  # not JSON as a whole: never parsed anyway
CHUNKS = f"{len(DATA):x}\r\n".encode() + DATA + b"\r\n"
# A few kB that inflate to 16 MiB: the size of the body says nothing of what it would become.
BOMB = gzip.compress(bytes(16 * MIB), 9)
WRONG = "Authorization: Bearer wrong-token-of-enough-length"
TE, LENGTH = "Transfer-Encoding: chunked", f"Content-Length: {MAX_BODY}"
START = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"
MIB_200, MIB_1 = (CHUNKS, 3200, b"", b"0\r\n\r\n"), (bytes(K64), 16)
# A refusal's peak growth: at most --max-body read, in buffer and body, plus allocator room.
KB = 2 * MAX_BODY // 1024 + 2048
BOTH, OPEN, GUARDED = ("open", "guarded"), ("open",), ("guarded",)
# (name, services, header, repeat(*pieces), answers, seconds to the answer, peak growth in kB)
ATTACKS = [
    ("length-1TB", BOTH, post("Content-Length: 1000000000000", AUTH), (b"", 0), {413}, 1, KB),
    ("length-over-by-1", BOTH, post(f"Content-Length: {MAX_BODY+1}", AUTH), (b"", 0), {413}, 1, KB),
    ("chunked-200MiB", BOTH, post(TE, AUTH), MIB_200, {413}, 20, KB),
    ("chunk-of-1TB", BOTH, post(TE, AUTH), (bytes(K64), 3200, f"{10**12:x}\r\n".encode()), {413},
     20, KB),
    # Not body bytes: refused as malformed or oversized, either way cut.
    ("10MiB-extension", BOTH, post(TE, AUTH),
     (b"a" * K64, 160, b"2;x=", b"\r\n{}\r\n0\r\n\r\n"), {400, 413, 431}, 20, KB),
    ("300k-trailer-lines", BOTH, post(TE, AUTH),
     (b"X-T: a\r\n" * 1000, 300, b"2\r\n{}\r\n0\r\n", b"\r\n"), {400, 413, 431}, 20, KB),
    # Refused on the header, even within the limit: only socket buffers and the short drain held.
    ("no-token-chunked", GUARDED, post(TE), MIB_200, {401}, 20, 2048),
    ("wrong-token-length", GUARDED, post(LENGTH, WRONG), MIB_1, {401}, 20, 2048),
    *[(f"encoding-{c}", OPEN, head("POST", GOOD_PATH, [f"Content-Encoding: {c}"], BOMB), (b"", 0),
       {415}, 20, 2048) for c in ["gzip", "GZIP", "deflate", "br", "x-gzip", "gzip, identity"]],
    # Cut at the header limit; the answer may be lost to the reset.
    ("300k-lines", BOTH, START, (b"X-A: b\r\n" * 1000, 300, b"", b"\r\n"), {None, 431}, 20, 2048),
]


@pytest.mark.parametrize("kind, header, pieces, answers, seconds, kb", [
    pytest.param(kind, *row[2:], id=f"{row[0]}-{kind}") for row in ATTACKS for kind in row[1]])
def test_attack_cut_and_others_served(services, kind, header, pieces, answers, seconds, kb):
    service = services[kind]
    with service.growth() as grown:
        result = flood(service.port, header, repeat(*pieces), meanwhile=lambda: good(service.port))
    answer = result.response
    assert (answer and answer.status) in answers, result
    assert answer is None or "usageError" in answer.json(), answer
    # The socket buffers of both ends take a few MB more than the service read.
    assert result.closed and result.seconds < seconds and result.sent < MAX_BODY + 16 * MIB, result
    assert grown.kb < kb, f"{grown.kb} kB"


def test_pipelined_requests_never_read_back(services):
    service = services["open"]
    batch = head("GET", "/v1/operations") * 1000  # answers back up unread: the service must stop reading
    with service.growth() as grown:
        result = flood(service.port, batch, repeat(batch, 256 * MIB // len(batch)), timeout=5,
                       meanwhile=lambda: good(service.port), read=False)
    assert result.sent < 64 * MIB, result
    assert grown.kb < 4096, f"{grown.kb} kB"


LARGE = json.dumps({"i_oDicBPProductQuan": {"$dict": [[7001 + i, {"$array": [501, 100.0]}]
                                                       for i in range(3000)]}}).encode()
LINES = "/v1/Contract/GetActiveContractLinesProc"
GOOD_TEXT = GOOD_BODY.decode()


TYPES = {"no-type": None, "multipart": "multipart/form-data; boundary=x"}  # none is read
# Other syntax, NUL bytes elsewhere, nesting, repeated unknown names: json_codec_test, call_test.
BAD = {"two-objects": GOOD_BODY + b" {}", "trailing-nul": GOOD_BODY + b"\x00", "array": b"[1, 2]",
       "duplicate-param": GOOD_TEXT.replace("{", '{"i_fQuantity": 1.0, ').encode(),
       "duplicate-case": GOOD_TEXT.replace("{", '{"I_FQUANTITY": 1.0, ').encode()}  # names: no case


# Served whatever the content type says; anything but one object of known names is a usage error.
@pytest.mark.parametrize("path, headers, body, status", [
    pytest.param(GOOD_PATH, ["Content-Encoding: identity"], GOOD_BODY, 200, id="identity"),
    *[pytest.param(LINES, [f"Content-Type: {t}"] if t else [], LARGE, 200, id=name)
      for name, t in TYPES.items()],
    *[pytest.param(GOOD_PATH, [], body, 400, id=name) for name, body in BAD.items()]])
def test_body_answer(services, path, headers, body, status):
    answer = request(services["open"].port, "POST", path, body, headers, timeout=10)
    assert answer.status == status, answer
    assert (answer.body.startswith(b'{"result": ') if status == 200 else
            isinstance(answer.json()["usageError"]["message"], str)), answer.body[:300]


def test_post_without_framing_has_empty_body(services):
    with socket.create_connection((HOST, services["open"].port), timeout=5) as sock:
        # Left open: the answer must not wait for the client to close its side.
        first = flood(sock, head("POST", GOOD_PATH), timeout=2, linger=0).response
        assert first and first.status == 400, first
        assert "needs a value" in first.json()["usageError"]["message"]
        # Nothing was taken as a body, so the same connection carries the next request.
        second = flood(sock, head("POST", GOOD_PATH, body=GOOD_BODY), timeout=2, linger=0).response
        assert second and second.status == 200, second


@pytest.mark.parametrize("slow", ["header", "body"])
def test_trickle_cut_by_deadline(services, slow):
    port = services["open"].port
    header = head("POST", GOOD_PATH, [f"Content-Length: {len(GOOD_BODY)}"])
    first, rest = (b"", header) if slow == "header" else (header, GOOD_BODY)

    def trickle():  # a byte every 0.25 s, for longer than the deadline
        for byte in rest[:4 * READ_TIMEOUT + 8]:
            time.sleep(0.25)
            yield bytes([byte])

    result = flood(port, first, trickle(), timeout=READ_TIMEOUT + 3, meanwhile=lambda: good(port))
    assert result.closed and result.seconds < READ_TIMEOUT + 1.5, result


# The service is some 15 MB, 64 MB leaves room for pools; a body is held a few times at most.
def test_peak_memory_after_every_attack(services):
    for kind, service in services.items():
        good(service.port)
        service.kb("VmHWM")
        assert service.peak_kb < 64 * 1024 + 4 * MAX_BODY // 1024, f"{kind}: {service.peak_kb} kB"
