# User commands: `make` builds, `make test` installs what is missing and runs every test,
# `make style` checks the house style (clang-format, clang-tidy, useless casts; test runs it too),
# `make demo` lays out a demo board and runs BRIMET on it, `make install` installs (PREFIX,
# DESTDIR), `make deb` builds the Debian package build/brimet_VERSION_ARCH.deb (its maintainer
# from MAINTAINER='Name <address>', kept by the build until given again).
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES := $(shell grep -v '^\#' packages.txt)
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local
DESTDIR ?=
MAINTAINER ?=

.PHONY: all build build-san deps style test demo install deb clean

all: build

build:
	@command -v cmake >/dev/null || { echo "cmake is not installed: run 'make deps' first"; exit 1; }
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
	  $(if $(MAINTAINER),"-DBRIMET_MAINTAINER=$(MAINTAINER)")
	cmake --build build -j $(JOBS)

# The sanitizer build uses clang so that the fuzz targets are built and run beside the tests.
build-san:
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBRIMET_SANITIZE=ON -DBRIMET_FUZZ=ON -DBRIMET_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build-san -j $(JOBS)

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null \
	  | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

# clang-tidy reads the builds' compile_commands.json, so the style is checked after them.
style:
	JOBS=$(JOBS) bash scripts/check-style.sh

test: deps
	$(MAKE) build build-san
	$(MAKE) style
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 900
	cd build-san && ctest --output-on-failure -j $(JOBS) --timeout 900

demo: deps build
	bash tests/demo.sh

# Into DESTDIR (a staging directory of the user's) no sudo is needed; into the system it is.
install: build
	$(if $(DESTDIR),,$(SUDO)) env DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

deb: build
	cd build && cpack -G DEB

clean:
	rm -rf build build-san
