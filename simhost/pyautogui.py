"""Stand-in for the desktop automation package: only the screen size is used."""

from host_app import ScreenSize as Size  # noqa: F401
from host_app import screen_size as size  # noqa: F401
