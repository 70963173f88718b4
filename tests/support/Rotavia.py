"""Recording stand-in for the host application module (tests only)."""

from hostfake import HOST_OPERATIONS, operation

for _name in HOST_OPERATIONS:
    globals()[_name] = operation(_name)
del _name
