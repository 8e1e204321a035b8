# The two commands that matter: `make run` and `make test`. Both install what
# is missing first, so a fresh Debian machine needs nothing else.
.PHONY: deps deps-tests deps-windows build run test lint-js test-cpp crash test-tsan test-paquet test-navigateur package deb windows windows-installateur test-windows bench fuzz clean format verifier-format tidy

ARGS ?=
JOBS ?= $(shell nproc)
# make bench ECHELLE=5: the benchmarks on a database five times the shop's.
ECHELLE ?= 1

deps:
	@bash scripts/install-deps

deps-tests:
	@bash scripts/install-deps --tests

build: deps
	@cmake --preset release >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	./build/velk-whatsapp $(ARGS)

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run.
test: deps-tests verifier-format lint-js test-cpp test-paquet test-navigateur

# ESLint over the console's scripts (static/), as ES modules in the browser.
lint-js: deps-tests
	@tests/browser/node_modules/.bin/eslint --config tests/browser/eslint.config.js static

test-cpp:
	@cmake --preset asan-ubsan >/dev/null
	@cmake --build build-test -j $(JOBS)
	@cd build-test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300

# ThreadSanitizer (build-tsan) over the code whose threads meet: the store, the
# web frame, and the pipeline with its executors. Any report fails the run.
TSAN_APP_TESTS = ^(Pipeline|ParNumero|Relais)\.
test-tsan: deps-tests
	@cmake --preset tsan >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target store_test web_test app_test pipeline_test
	@cd build-tsan && export TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" && \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^(store_test|web_test|pipeline_test)$$' && \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^app_test$$' -R '$(TSAN_APP_TESTS)'

# The Debian package, extracted and started outside the source tree. One more
# build of the sources (Release, resources carried inside), kept in build-paquet.
test-paquet: deb
	@bash scripts/verifier-paquet build-paquet/velk-whatsapp_*.deb

# Browser journeys: the program of the sanitizer build driven by headless chromium.
test-navigateur: test-cpp
	@cd tests/browser && VELK_BINAIRE=$(CURDIR)/build-test/velk-whatsapp npm test

# One self-contained executable carrying templates/, static/ and the data files.
package: deps
	@cmake --preset paquet >/dev/null
	@cmake --build build-paquet -j $(JOBS)
	@echo "Paquet : build-paquet/velk-whatsapp"

# The Debian package of that executable: build-paquet/velk-whatsapp_<version>_<arch>.deb
deb: package
	@rm -f build-paquet/velk-whatsapp_*.deb
	@cd build-paquet && cpack -G DEB >/dev/null
	@echo "Paquet Debian : $$(ls build-paquet/velk-whatsapp_*.deb)"

# Windows: one self-contained build-windows/velk-whatsapp.exe (resources
# inside), cross-built with Debian's mingw-w64. Its libraries are built once
# from Debian's sources by scripts/deps-windows and cached under ~/.cache.
deps-windows:
	@bash scripts/install-deps --windows

windows: deps-windows
	@prefixe=$$(bash scripts/deps-windows) && \
		cmake --preset windows -DVELK_WINDOWS_PREFIXE="$$prefixe" >/dev/null && \
		cmake --build build-windows -j $(JOBS) --target velk-whatsapp
	@echo "Windows : build-windows/velk-whatsapp.exe"

# Its installer, build-windows/velk-whatsapp-<version>-installation.exe, made
# with Debian's NSIS; SIGNER=certificat.pfx signs the program and the
# installer (scripts/installateur-windows: password, time stamp).
SIGNER ?=
windows-installateur: windows
	@bash scripts/installateur-windows build-windows $(SIGNER)

# Under Wine (Debian's wine64), on a screen of Xvfb: the C++ tests that run
# there, the executable in a fresh Wine profile against the fakes, then its
# installer (signed with a throw-away certificate), an upgrade and the
# uninstallation. lire-zone reads the notification area for the journeys.
WINDOWS_TESTS = commun_test store_test horaires_test lire-zone
test-windows: deps-tests windows
	@prefixe=$$(bash scripts/deps-windows) && \
		cmake --preset windows-tests -DVELK_WINDOWS_PREFIXE="$$prefixe" >/dev/null && \
		cmake --build build-windows-tests -j $(JOBS) --target $(WINDOWS_TESTS)
	@bash scripts/tester-windows build-windows-tests build-windows

bench: deps-tests
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_TESTS=OFF -DVELK_BENCH=ON -DVELK_WERROR=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@if [ -x bench/run ]; then VELK_BENCH_ECHELLE=$(ECHELLE) bench/run build-bench; fi

# Power cuts at every write (tests/coupures): one recorded run of the
# program of the sanitizer build, its crash images at every sync and promise
# under five policies, each checked, a sample restarted on; then the fault
# runs. CRASH_SECONDES bounds it; `make test` runs its short version.
CRASH_SECONDES ?= 1500
crash: deps-tests
	@cmake --preset asan-ubsan >/dev/null
	@cmake --build build-test -j $(JOBS) --target verifier_coupures velk-whatsapp
	@ASAN_OPTIONS=detect_leaks=0 build-test/tests/coupures/verifier_coupures \
		--programme build-test/velk-whatsapp --duree-max $(CRASH_SECONDES)

# libFuzzer with Debian's clang (build-fuzz): each target runs FUZZ_SECONDES
# seconds over its corpus in tests/fuzz/corpus, which keeps the new inputs
# that add coverage. `make test` replays that corpus.
FUZZ_SECONDES ?= 60
fuzz: deps-tests
	@bash scripts/fuzz $(FUZZ_SECONDES)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails on any file that `make format` would change.
verifier-format: deps-tests
	@clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

# clang-tidy with .clang-tidy over src/ and tests/ (build-tidy, configured
# only); sources already found clean are not analysed again.
tidy: deps-tests
	@scripts/tidy build-tidy

clean:
	rm -rf build build-test build-tidy build-tsan build-paquet build-bench build-fuzz build-windows build-windows-tests
