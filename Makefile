# Two entry points: `make run` starts the service, `make test` builds with sanitizers and runs ctest.
# `make check` is the quick loop: the same build, the unit tests only, nothing installed.
# `make deb` builds the Debian package into build/deb/.
JOBS ?= $(shell nproc)
PORT ?= 8080

.PHONY: run build test check configure-test release bench deb format format-check clean

release:
	scripts/install-deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELANDRA_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: release
	./build/release/src/velandra -s $(PORT)

test:
	scripts/install-deps --test
	$(MAKE) configure-test
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

check: configure-test
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^unit$$'

configure-test:
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELANDRA_SANITIZE=ON -DVELANDRA_WERROR=ON

bench:
	scripts/install-deps --bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELANDRA_BENCH=ON
	cmake --build build/bench -j $(JOBS)

deb:
	scripts/install-deps --deb
	JOBS=$(JOBS) scripts/build-deb build/deb

format:
	find src tests bench tools fuzz -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

format-check:
	find src tests bench tools fuzz -name '*.cpp' -o -name '*.h' | xargs -r clang-format --dry-run --Werror
	$(MAKE) configure-test > /dev/null
	scripts/naming-check build/test
	scripts/comment-names-check

clean:
	rm -rf build
