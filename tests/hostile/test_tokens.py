"""Tokens fail closed: an edit to the store that loses them never opens the service, and what an
unauthenticated probe learns is only whether the service is ready."""

from __future__ import annotations

import time

import pytest

from hostile_conftest import TOKEN, Service, make_store, request

STORE_TOKEN = "store-token-20-chars"
PROTECTED = ["/v1/operations", "/metrics"]
# The store is read again within about two seconds of a change.
WATCH_SECONDS = 3.0


def truncate(path):
    open(path, "w").close()


def delete(path):
    path.unlink()


def garble(path):
    path.write_text('[Service\nTokens = "\n')


def drop_key(path):
    text = path.read_text()
    path.write_text(text[:text.index("\n[Service]")] + "\n")


@pytest.mark.parametrize("edit", [truncate, delete, garble, drop_key],
                         ids=lambda edit: edit.__name__)
def test_store_edit_never_opens_service(tmp_path, edit):
    store = make_store(tmp_path / "store", tokens=STORE_TOKEN)
    with Service(store) as service:
        auth = [f"Authorization: Bearer {STORE_TOKEN}"]
        for path in PROTECTED:
            assert request(service.port, "GET", path).status == 401
            assert request(service.port, "GET", path, headers=auth).status == 200
        edit(store / "Vendra.toml")
        seen = []
        end = time.monotonic() + WATCH_SECONDS
        for _ in range(100):  # bounded; the clock ends it first
            if time.monotonic() >= end:
                break
            for path in PROTECTED:
                seen.append((path, "none", request(service.port, "GET", path).status))
                seen.append((path, "token",
                             request(service.port, "GET", path, headers=auth).status))
            time.sleep(0.1)
        wrong = [s for s in seen if s[2] != (401 if s[1] == "none" else 200)]
        assert not wrong, wrong[:5]


def broken_database(path):
    # A database in a folder that does not exist: the connection cannot be opened.
    text = path.read_text().splitlines()
    text = [f'EContract = "Provider=SQLite;Data Source={path.parent}/missing/contracts.db"'
            if line.startswith("EContract") else line for line in text]
    path.write_text("\n".join(text) + "\n")


@pytest.mark.parametrize("database, status", [("working", 200), ("broken", 503)])
def test_readiness_tells_no_reason_without_token(tmp_path, database, status):
    store = make_store(tmp_path / "store")
    if database == "broken":
        broken_database(store / "Vendra.toml")
    with Service(store, tokens=TOKEN) as service:
        for headers in ([], ["Authorization: Bearer wrong-token-of-20-chars"]):
            answer = request(service.port, "GET", "/readyz", headers=headers)
            assert answer.status == status
            assert answer.json() == {"ready": status == 200}
        authorised = request(service.port, "GET", "/readyz",
                             headers=[f"Authorization: Bearer {TOKEN}"])
        # With the token the reason is given: the one kept from the others exists.
        assert authorised.status == status
        assert ("reason" in authorised.json()) == (status == 503), authorised.json()
