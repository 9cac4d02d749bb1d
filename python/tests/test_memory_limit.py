"""A distribution whose tables the machine cannot hold raises MemoryError before any
table is asked for (a system that overcommits memory would grant the request and kill
the process when the table is written), and the next call answers as ever."""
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
