"""pytest fixtures of the page harness (import them into a test module)."""
import pytest

from .browser import PageSession, missing_tools
from .fake_backend import Error  # noqa: F401 - re-exported for tests


@pytest.fixture(scope='module')
def session():
    missing = missing_tools()
    if missing:
        # make test installs these: a missing one is a broken set-up, not a reason to skip
        pytest.fail('page harness needs: ' + ', '.join(missing))
    s = PageSession()
    try:
        yield s
    finally:
        s.close()


@pytest.fixture
def page(session):
    """A freshly booted page with empty local storage and the default back end."""
    session.fresh()
    yield session
    errors = session.errors()
    assert errors == [], 'page errors: %r' % errors
