"""Recording stand-in for the host's live balance display (tests only)."""

from host_interface import DISPLAY_OPERATIONS
from hostfake import current


class LiveGraph:
    def __init__(self, *args, **kwargs):
        current().call("LiveGraph", args, kwargs)


def _recorded(name: str):
    def method(self, *args, **kwargs):
        return current().call(name, args, kwargs)

    method.__name__ = name
    return method


for _name in DISPLAY_OPERATIONS:
    setattr(LiveGraph, _name, _recorded(_name))
del _name
