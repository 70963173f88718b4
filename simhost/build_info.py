"""Prints the sender address that the importable Brevanto puts on its result e-mails.

    python simhost/build_info.py

The address is a build setting, which the module reports (build_settings);
demo.sh reads it from the Brevanto already built so that a rebuild keeps it.
"""

if __name__ == "__main__":
    import Brevanto  # the stand-in host modules beside this file make the import possible

    print(Brevanto.build_settings["sender_address"])
