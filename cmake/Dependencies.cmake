# All dependencies come from Debian's packages (scripts/setup.sh installs them).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Multimedia Test LinguistTools)
find_package(PkgConfig REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
