#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine: the
# compilers and CMake, GoogleTest, OpenSSL (the tests check fingerprints
# against it), pkg-config and Python with pytest (the install test and the
# Python binding's tests) and jsonschema (the editor schema's test). The sanitizer, fuzzing and benchmark scripts
# install their own tools. The install test also renders the manual page
# (man-db) and installs the Python binding into a virtual environment
# (python3-venv). The bridge (kovi-bridge) needs libmosquitto and SQLite 3;
# its end-to-end tests run a local broker (mosquitto, with the command-line
# clients) and talk to it from Python (python3-paho-mqtt). Safe to run
# again; works as root without sudo.
set -euo pipefail
source "$(dirname "$0")/packages.sh"
install_packages cmake ninja-build g++ binutils pkg-config libgtest-dev libgmock-dev libssl-dev \
  python3 python3-pytest python3-jsonschema python3-venv man-db \
  libmosquitto-dev libsqlite3-dev mosquitto mosquitto-clients python3-paho-mqtt
