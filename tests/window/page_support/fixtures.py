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


def _fresh(session, clock):
    session.fresh(clock=clock)
    yield session
    errors = session.errors()
    assert errors == [], 'page errors: %r' % errors


@pytest.fixture
def page(session):
    """A freshly booted page with empty local storage and the default back end."""
    yield from _fresh(session, clock=False)


@pytest.fixture
def clocked(session):
    """As `page`, with the page's timers on a fake clock the test moves on
    (session.advance): its pauses and periods are checked to the millisecond."""
    yield from _fresh(session, clock=True)
