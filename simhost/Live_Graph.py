"""Stand-in for the host's live display module."""

from live_view import LiveGraph  # noqa: F401
