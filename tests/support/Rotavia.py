"""Recording stand-in for the host application module (tests only)."""

from host_interface import HOST_OPERATIONS
from hostfake import operation

for _name in HOST_OPERATIONS:
    globals()[_name] = operation(_name)
del _name
