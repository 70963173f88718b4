# Sourced by the test scripts: Debian's chromium and its driver for the browser
# tests (tests/test_browser.py), installed when missing.  Without root or
# apt-get they are left out, and the browser tests are skipped.
if [ ! -x /usr/bin/chromium ] || [ ! -x /usr/bin/chromedriver ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing Debian's chromium and chromium-driver for the browser tests ..."
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium chromium-driver >/dev/null
  else
    echo "The browser tests need Debian's chromium and chromium-driver (apt-get install chromium chromium-driver)."
  fi
fi
