# All dependencies come from Debian's packages (scripts/setup.sh installs them).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Multimedia Test LinguistTools)
find_package(PkgConfig REQUIRED)
# The tests' Python helpers need only the standard library, and the tests start many of them
# (the fake receiver, senders, recording fakes of tools). A version manager's shim first on
# PATH (pyenv's, say) starts the interpreter through a shell script: seconds, on a busy
# machine, out of every wait that includes such a start. So the system's own interpreter is
# the one, where there is one; -DPython3_EXECUTABLE=... names another.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the tests")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
