"""Ctrl-C in a long call: SIGINT sent to a child process in the middle of each kind of
long call (every feature's scores with their preparation, a selection, a measure on
many samples, the fill of a distribution and of a joint distribution) raises
KeyboardInterrupt soon after, and the next call in that process gives the same bits;
a hundred calls ended by a signal handler's exception leave the memory of the
process as it was."""
import json
import signal
import subprocess
import sys
import time

import pytest

# Each case: the data, then a long call and a short one on a part of the same data.
CASES = {
    "feature scores": (
        "X = rng.integers(0, 1000, (200_000, 600), dtype=np.uint16); y = rng.integers(0, 3, 200_000)",
        "wi.mutual_information_scores(X, y, n_jobs=2)",
        "wi.mutual_information_scores(X[:1000, :20], y[:1000])",
    ),
    "selection": (
        "X = rng.integers(0, 4, (100_000, 600), dtype=np.uint8); y = rng.integers(0, 3, 100_000)",
        "wi.select(X, y, 300, 'jmi', n_jobs=2).scores",
        "wi.select(X[:1000, :30], y[:1000], 5, 'jmi').scores",
    ),
    "conditional mutual information": (
        "x, v, z = (rng.integers(0, 4, 80_000_000, dtype=np.uint8) for _ in range(3)); w = np.ones(x.size)",
        "wi.conditional_mutual_information(x, v, z, weights=w)",
        "wi.conditional_mutual_information(x[:1000], v[:1000], z[:1000])",
    ),
    "distribution": (
        "x = np.array([0.0, 1e8])",
        "wi.distribution(x).probabilities",
        "wi.distribution([2, 2, 5, 7], weights=[1, 3, 1, 1]).mean_weights",
    ),
    "joint distribution": (
        "x = np.array([0.0, 1e4]); v = np.array([0.0, 1e4])",
        "wi.joint_distribution(x, v).joint_probabilities",
        "wi.joint_distribution([0, 1, 1], [0, 0, 1], weights=[1, 2, 4]).joint_mean_weights",
    ),
}

CHILD = """
import json, sys, time, warnings
import numpy as np
import weightedinfo as wi
warnings.simplefilter("ignore")
rng = np.random.default_rng(3)
setup, long_call, short_call = json.loads(sys.argv[1])
exec(setup)
bits = lambda values: np.ascontiguousarray(values, dtype=np.float64).view(np.uint64).tolist()
before = bits(eval(short_call))
print("ready", flush=True)
try:
    eval(long_call)
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
print(json.dumps([outcome, bits(eval(short_call)) == before]), flush=True)
"""


@pytest.mark.parametrize("case", list(CASES))
def test_sigint_ends_a_long_call_with_keyboard_interrupt_and_the_next_call_answers(case):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, json.dumps(CASES[case])], stdout=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.3)  # well inside the long call
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        outcome, same_bits = json.loads(child.stdout.readline())
        # A generous bound: the call answers within a few polls of 20 ms once it sees
        # the signal, on a loaded machine too.
        assert time.monotonic() - sent < 3.0
        assert outcome == "interrupted"
        assert same_bits
    finally:
        child.kill()
        child.wait()


LEAK_CHILD = """
import signal
import numpy as np
import weightedinfo as wi

def resident_kb():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

class Alarm(Exception):
    pass

def alarm(signum, frame):
    raise Alarm()

signal.signal(signal.SIGALRM, alarm)
rng = np.random.default_rng(5)
X = rng.integers(0, 4, (50_000, 200), dtype=np.uint8)
y = rng.integers(0, 3, 50_000)
ended = 0
for call in range(100):
    if call == 10:
        settled = resident_kb()
    signal.setitimer(signal.ITIMER_REAL, 0.02)
    try:
        wi.select(X, y, 150, "jmi", n_jobs=2)
        signal.setitimer(signal.ITIMER_REAL, 0)
    except Alarm:
        ended += 1
print(ended, resident_kb() - settled)
"""


def test_a_hundred_interrupted_calls_leave_the_memory_as_it_was():
    completed = subprocess.run([sys.executable, "-c", LEAK_CHILD], capture_output=True, text=True, timeout=600)
    assert completed.returncode == 0, completed.stderr
    ended, growth_kb = map(int, completed.stdout.split())
    assert ended >= 90  # the calls were ended by the handler's exception, not finished
    # One leaked selection would hold its 10 MB of prepared features.
    assert growth_kb < 4096
