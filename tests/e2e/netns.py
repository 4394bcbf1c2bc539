"""Runs a test program inside a private network namespace of its own.

The bridge sends to 192.168.2.196 the moment it starts, so its end-to-end
tests run only where that address belongs to a loopback interface that no
other program shares. enter() re-executes the calling script under
`unshare --net` (or, without root, `unshare --user --map-root-user --net`),
brings lo up there and puts 192.168.2.196/32 on it, then checks that it
really is a fresh namespace before letting the tests go on.

If no namespace can be made the program says why and exits with
SKIP_RETURN_CODE, or with 1 when the environment variable CI is "true".
"""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys

RADIO_ADDRESS = "192.168.2.196"
SKIP_RETURN_CODE = 77
_OUTER = "FERROLINK_E2E_OUTER_NETNS"
_SETUP = f"ip link set lo up && ip addr add {RADIO_ADDRESS}/32 dev lo"
_VARIANTS = (
    ["unshare", "--net", "--"],
    ["unshare", "--user", "--map-root-user", "--net", "--"],
)


def _namespace_id() -> str:
    return os.readlink("/proc/self/ns/net")


def unavailable(reason: str) -> None:
    """Reports that the tests cannot run here, then exits: skip, or fail under CI."""
    print(f"end-to-end tests: cannot make a private network namespace: {reason}", flush=True)
    if os.environ.get("CI") == "true":
        print("end-to-end tests: FAILED (CI=true, so a missing namespace is an error)", flush=True)
        sys.exit(1)
    print(f"end-to-end tests: SKIPPED (exit code {SKIP_RETURN_CODE})", flush=True)
    sys.exit(SKIP_RETURN_CODE)


def _probe() -> list[str]:
    """The unshare command line that works here; calls unavailable() if none does."""
    for tool in ("unshare", "ip"):
        if shutil.which(tool) is None:
            unavailable(f"the program '{tool}' is not installed (util-linux, iproute2)")
    errors = []
    for prefix in _VARIANTS:
        try:
            done = subprocess.run(prefix + ["sh", "-c", _SETUP], capture_output=True, text=True,
                                  timeout=20)
        except subprocess.TimeoutExpired:
            errors.append(f"'{' '.join(prefix[:-1])}' timed out")
            continue
        if done.returncode == 0:
            return prefix
        detail = (done.stderr or done.stdout).strip().replace("\n", " ")
        errors.append(f"'{' '.join(prefix[:-1])}' failed with status {done.returncode}: {detail}")
    unavailable("; ".join(errors))
    raise AssertionError("unreachable")


def _set_up_inside() -> None:
    """Configures lo in the fresh namespace and refuses to go on anywhere else."""
    if _namespace_id() == os.environ[_OUTER]:
        sys.exit("end-to-end tests: still in the original network namespace; refusing to run")
    names = sorted(name for _, name in socket.if_nameindex())
    if names != ["lo"]:
        sys.exit(f"end-to-end tests: namespace has interfaces {names}, expected only lo; refusing to run")
    done = subprocess.run(["sh", "-c", _SETUP], capture_output=True, text=True, timeout=20)
    if done.returncode != 0:
        sys.exit(f"end-to-end tests: setting up lo failed: {done.stderr.strip()}")
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind((RADIO_ADDRESS, 0))
    except OSError as error:
        sys.exit(f"end-to-end tests: {RADIO_ADDRESS} is not local after set-up: {error}")
    finally:
        probe.close()


def enter(script: str) -> None:
    """Returns only inside a private namespace that is ready; otherwise re-executes `script` there."""
    if os.environ.get(_OUTER):
        _set_up_inside()
        return
    prefix = _probe()
    env = dict(os.environ)
    env[_OUTER] = _namespace_id()
    command = prefix + [sys.executable, os.path.abspath(script), *sys.argv[1:]]
    sys.stdout.flush()
    os.execvpe(command[0], command, env)
