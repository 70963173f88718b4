"""Stand-in for the host application module: the operations of the simulated host."""

from host_app import *  # noqa: F403
from host_app import OPERATIONS

__all__ = list(OPERATIONS)
