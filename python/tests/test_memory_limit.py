"""A distribution whose tables the process cannot get raises MemoryError before any
table is asked for (a system that overcommits memory would grant the request and kill
the process when the table is written), and the next call answers as ever: against
the machine's available memory, under a lowered address-space limit, and in a
memory-limited control group where one is given."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import weightedinfo as wi

# NaN floors to -2147483648, so beside -3 and -2 the span is 2147483647 states: 43 GB
# of tables (86 GB beside a variable of one state), beyond the physical memory and
# swap of the machines these tests run on.
SPAN_OF_EVERY_STATE = [-3.0, np.nan, -3.0, -2.0]


@pytest.mark.parametrize(
    "call",
    [lambda x: wi.distribution(x), lambda x: wi.joint_distribution(x, [5, 5, 5, 5])],
    ids=["distribution", "joint_distribution"],
)
@pytest.mark.filterwarnings("ignore::weightedinfo.FloorRuleWarning")
def test_a_table_beyond_the_machine_raises_memory_error_and_the_next_call_answers(call):
    with pytest.raises(MemoryError, match="^Failed to allocate memory$"):
        call(SPAN_OF_EVERY_STATE)
    p, w, n = wi.distribution([2, 2, 5, 7], weights=[1, 3, 1, 1])
    assert (n, p.tolist()) == (6, [0.5, 0.0, 0.0, 0.25, 0.0, 0.25])


# Calls whose tables follow the span of the values, with the bytes of the tables
# (20 a state or cell: two doubles and a count): 20 GB, 20 GB and 3 GB.
HOSTILE = [
    ("wi.distribution(np.array([0.0, 1e9]))", 20 * (10**9 + 1)),
    ("wi.joint_distribution(np.array([0.0, 1e5]), np.array([0.0, 1e4]))", 20 * (10**5 + 1) * (10**4 + 1)),
    ("wi.distribution(np.array([0.0, 1.5e8]))", 20 * (15 * 10**7 + 1)),
]

CHILD = """
import json, sys
import numpy as np
import weightedinfo as wi
answers = []
for call in json.loads(sys.argv[1]):
    try:
        eval(call)
        answers.append("answered")
    except MemoryError as error:
        answers.append(str(error))
p, w, n = wi.joint_distribution([0, 1, 1, 3], [2, 2, 0, 1], weights=[1.0, 2.0, 4.0, 0.5])[:3]
answers.append(np.concatenate([p, w]).view(np.uint64).tolist())
print(json.dumps(answers))
"""


def _run_child(calls, prefix=()):
    completed = subprocess.run(
        [*prefix, sys.executable, "-c", CHILD, json.dumps(calls)], capture_output=True, text=True, timeout=300
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def _expected_small_answer():
    p, w, n = wi.joint_distribution([0, 1, 1, 3], [2, 2, 0, 1], weights=[1.0, 2.0, 4.0, 0.5])[:3]
    return np.concatenate([p, w]).view(np.uint64).tolist()


def _available_bytes() -> int:
    fields = dict(line.split(":", 1) for line in Path("/proc/meminfo").read_text().splitlines())
    return (int(fields["MemAvailable"].split()[0]) + int(fields["SwapFree"].split()[0])) * 1024


def test_the_hostile_calls_are_refused_on_this_machine_and_the_next_call_answers():
    calls = [call for call, size in HOSTILE if size > 0.75 * _available_bytes()]
    if not calls:
        pytest.skip("this machine has room for every table of the hostile calls")
    answers = _run_child(calls)
    assert answers[:-1] == ["Failed to allocate memory"] * len(calls)
    assert answers[-1] == _expected_small_answer()


@pytest.mark.skipif(shutil.which("prlimit") is None, reason="prlimit (util-linux) is not installed")
def test_the_hostile_calls_are_refused_under_a_4_gb_address_space_limit():
    answers = _run_child([call for call, _ in HOSTILE], prefix=("prlimit", "--as=4000000000"))
    assert answers[:-1] == ["Failed to allocate memory"] * len(HOSTILE)
    assert answers[-1] == _expected_small_answer()


def test_the_hostile_calls_are_refused_in_a_memory_limited_control_group():
    group = os.environ.get("WEIGHTED_TEST_CGROUP")
    if not group:
        pytest.skip(
            "no control group to run in: making one would change the system's own hierarchy; set "
            "WEIGHTED_TEST_CGROUP to a writable cgroup v2 folder whose memory.max is below the tables"
        )
    script = 'echo $$ > "$0/cgroup.procs" && exec "$@"'
    answers = _run_child([call for call, _ in HOSTILE], prefix=("sh", "-c", script, group))
    assert answers[:-1] == ["Failed to allocate memory"] * len(HOSTILE)
    assert answers[-1] == _expected_small_answer()
