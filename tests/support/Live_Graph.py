"""Recording stand-in for the host's live balance display (tests only).

Its operations are the display rows of the host's interface table
(simhost/host_interface.py); tests/test_host_interface.py holds them together.
"""

from hostfake import current


class LiveGraph:
    def __init__(self, *args, **kwargs):
        current().call("LiveGraph", args, kwargs)

    def update_graph(self, *args, **kwargs):
        return current().call("update_graph", args, kwargs)

    def keep_alive(self, *args, **kwargs):
        return current().call("keep_alive", args, kwargs)

    def run(self, *args, **kwargs):
        return current().call("run", args, kwargs)
