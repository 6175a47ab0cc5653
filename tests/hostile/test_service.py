"""The service as a whole: refused starts (exit 2 and why, never half working), tokens that fail
closed, whom the access log names, the bound on connections, and a stop under way."""

import concurrent.futures
import contextlib
import json
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest

from hostile_conftest import (AUTH, GOOD_BODY, GOOD_PATH, HOST, TOKEN, Service, flood, good, head,
                              make_store, request)
from test_spending import MATRIX, matrix


def tokens_in_store(tokens: str, table: str = "Service", key: str = "Tokens") -> str:
    return f'\n[{table}]\n{key} = "{tokens}"\n'


def refused(store, **options) -> str:
    """What the service says when it refuses to start, with exit status 2."""
    with pytest.raises(RuntimeError) as error:
        Service(store, **options)
    assert str(error.value).startswith("serve exited 2: "), error.value
    return str(error.value)


@pytest.mark.parametrize("env_tokens, store_tokens", [
    ("short-token", None), (f"{TOKEN},short-token", None), ("a" * 15, None), (None, "short-token"),
    (None, f"{TOKEN}, short-token")], ids=["env", "env-one-of-two", "env-15", "store", "store-two"])
def test_short_token_refused(tmp_path, env_tokens, store_tokens):
    store = make_store(tmp_path / "store", tokens_in_store(store_tokens) if store_tokens else "")
    assert "16" in refused(store, tokens=env_tokens)


# /etc/hosts replaced, in a mount namespace of the service's own.
IN_HOSTS = ["unshare", "-m", "sh", "-c", 'printf "%s\\n" "$HOSTS" > "$HOSTS_FILE" && '
            'mount --bind "$HOSTS_FILE" /etc/hosts && exec "$@"', "sh"]


@pytest.mark.parametrize("name, address, is_refused", [
    ("127.example.internal", "0.0.0.0", True), ("127.example.internal", "127.0.0.5", False),
    ("loop.example.internal", "::1", False)], ids=["dotted-to-any", "dotted-to-loopback", "v6"])
def test_loopback_judged_on_the_address_bound(store, tmp_path, name, address, is_refused):
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode:
        pytest.skip("mount namespaces are not allowed here")
    options = dict(listen=f"{name}:0", prefix=IN_HOSTS,
                   env={"HOSTS": f"{address} {name}", "HOSTS_FILE": str(tmp_path / "hosts")})
    if is_refused:
        message = refused(store, **options)
        assert "loopback" in message and address in message, message
    else:
        Service(store, **options).stop()


@pytest.mark.parametrize("table, key", [("service", "tokens"), ("Service", "tokens"),
                                        ("SERVICE", "Tokens")])
def test_tokens_key_spelled_otherwise_is_pointed_out(tmp_path, table, key):
    with Service(make_store(tmp_path / "store", tokens_in_store(TOKEN, table, key))) as service:
        stderr = service.stderr()
    assert f"[{table}] {key}" in stderr and "[Service]" in stderr, stderr


def test_port_in_use_reload_and_metrics_valid(store):
    """A second start on the port is refused; SIGHUP (systemd's reload) reads the stores again;
    /metrics passes Prometheus's own checker."""
    with Service(store) as service:
        assert "address already in use" in refused(store, listen=f"{HOST}:{service.port}")
        assert service.proc.poll() is None
        service.proc.send_signal(signal.SIGHUP)
        reloaded = "carvalen serve: configuration stores read again"
        for _ in range(50):  # 5 s
            if reloaded in service.stderr().splitlines():
                break
            time.sleep(0.1)
        assert reloaded in service.stderr().splitlines(), service.stderr()
        good(service.port)
        text = request(service.port, "GET", "/metrics").body
    for series in ("carvalen_build_info{version=", "process_resident_memory_bytes ",
                   "process_cpu_seconds_total ", "process_open_fds ",
                   "process_start_time_seconds "):
        assert series.encode() in text, series
    if shutil.which("promtool") is None:
        pytest.skip("promtool (Debian's prometheus package) is not installed")
    checked = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                             timeout=30)
    assert checked.returncode == 0, checked.stdout + checked.stderr


STORE_AUTH = ["Authorization: Bearer store-token-20-chars"]
PROTECTED = ["/v1/operations", "/metrics"]


@pytest.mark.parametrize("edit", [
    lambda path: path.write_text(""), lambda path: path.unlink(),
    lambda path: path.write_text('[Service\nTokens = "\n'),
], ids=["truncate", "delete", "garble"])  # a store without the key reads as an empty one
def test_store_edit_never_opens_service(tmp_path, edit):
    store = make_store(tmp_path / "store", tokens_in_store("store-token-20-chars"))
    with Service(store) as service:
        def statuses():  # without the token, then with it
            return [(path, request(service.port, "GET", path).status,
                     request(service.port, "GET", path, headers=STORE_AUTH).status)
                    for path in PROTECTED]
        assert statuses() == [(path, 401, 200) for path in PROTECTED]
        edit(store / "Vendra.toml")
        seen = []
        for _ in range(30):  # over 3 s: the store is read again within about 2 s of a change
            seen += statuses()
            time.sleep(0.1)
    wrong = [row for row in seen if row[1:] != (401, 200)]
    assert seen and not wrong, wrong[:5]


@pytest.mark.parametrize("broken", [False, True], ids=["working", "broken"])
def test_readiness_tells_no_reason_without_token(tmp_path, broken):
    store = make_store(tmp_path / "store")
    if broken:  # a database in a folder that does not exist: the connection cannot be opened
        config = store / "Vendra.toml"
        config.write_text(re.sub(r"(?m)^EContract.*$", lambda _: "EContract = \"Provider=SQLite;"
                                 f"Data Source={store}/missing/contracts.db\"", config.read_text()))
    status = 503 if broken else 200
    with Service(store, tokens=TOKEN) as service:
        # A token that does not match counts as none.
        ready = request(service.port, "GET", "/readyz",
                        headers=["Authorization: Bearer wrong-token-of-20-chars"])
        assert (ready.status, ready.json()) == (status, {"ready": not broken})
        authorised = request(service.port, "GET", "/readyz", headers=[AUTH])
    # With the token the reason is given: the one kept from the others exists.
    assert authorised.status == status and ("reason" in authorised.json()) == broken, authorised


# X-Forwarded-For is believed from a named proxy only, since any client can send it.
@pytest.mark.parametrize("proxies, forwarded, remote", [
    ([], "10.1.2.3", "127.0.0.1"), (["127.0.0.1"], "10.1.2.3", "10.1.2.3"),
    (["127.0.0.1"], "192.0.2.9, 10.1.2.3", "10.1.2.3"),  # the last hop is the proxy's own
    (["10.9.9.9"], "10.1.2.3", "127.0.0.1"), (["10.9.9.9", "127.0.0.1"], "10.1.2.3", "10.1.2.3"),
    (["127.0.0.1"], None, "127.0.0.1"), (["127.0.0.1"], "not-an-address", "127.0.0.1")])
def test_remote_in_access_log(store, tmp_path, proxies, forwarded, remote):
    log = tmp_path / "access.log"
    headers = [AUTH] + ([f"X-Forwarded-For: {forwarded}"] if forwarded else [])
    with Service(store, *[arg for proxy in proxies for arg in ("--trusted-proxy", proxy)],
                 tokens=TOKEN, access_log=str(log)) as service:
        assert request(service.port, "POST", GOOD_PATH, GOOD_BODY, headers).status == 200
    line = json.loads(log.read_text().splitlines()[-1])
    assert (line["remote"], line["status"], line["operation"]) == (
        remote, 200, "ContractLine.GetPrice")


def test_connection_past_limit_refused_at_once(store):
    with Service(store, "--max-connections", "50", "--read-timeout", "10") as service, \
            contextlib.ExitStack() as stack:
        def served(sock) -> bool:
            reply = flood(sock, head("GET", "/healthz"), timeout=2, linger=0).response
            return reply is not None and reply.status == 200
        held = []
        for _ in range(50):  # answered, so accepted and counted by the service, then kept alive
            held.append(stack.enter_context(socket.create_connection((HOST, service.port), 5)))
            assert served(held[-1])
        for _ in range(2):
            extra = flood(service.port, b"")  # without a byte sent
            refusal = extra.response
            assert refusal and refusal.status == 503 and extra.closed and extra.seconds < 1.0, extra
            assert refusal.headers.get("retry-after") == "1" and "usageError" in refusal.json()
        held.pop().close()
        for _ in range(60):  # the service sees the close a moment later
            with contextlib.suppress(AssertionError):
                good(service.port)
                break
            time.sleep(0.05)
        else:
            good(service.port)
        assert all(served(sock) for sock in held[:5])  # the ones held all along


def test_stop_answers_the_call_running_and_refuses_the_rest(store):
    """SIGTERM as a balancer in front needs it: the call running is answered; a request after the
    signal gets 503 and the close, so the balancer sends it to another instance; the exit is 0."""
    # A grace the call fits in on any build: the drain ends when the call does, not at the grace.
    with Service(store, "--grace", "60", "--threads", "1") as service, \
            concurrent.futures.ThreadPoolExecutor(1) as pool:
        running = pool.submit(request, service.port, "POST", MATRIX, matrix(400), timeout=60)
        time.sleep(0.5)  # the call takes over a second
        service.proc.send_signal(signal.SIGTERM)
        for _ in range(50):  # until the signal is seen
            refused = flood(service.port, head("GET", "/healthz"), timeout=2, linger=0.5)
            if refused.response.status != 200:
                break
        assert refused.response.status == 503 and refused.closed, refused
        assert refused.response.headers.get("retry-after") == "1", refused
        assert running.result().status == 200
        assert service.proc.wait(timeout=10) == 0
