"""Test rig: private X displays, PulseAudio daemons, network namespaces and fake tools.

Every piece is a context manager that cleans up after itself, also when the test fails.
The network namespaces are watched by a detached guard that removes them when the test
process dies without cleaning up (a ctest time-out kills with SIGKILL).
"""
