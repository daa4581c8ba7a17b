# The bound of a wait for something that must happen: far above what it takes
# on a loaded machine, reached only when it never happens.
WAIT_LIMIT = 60.0
