# make demo   set everything up, build, and run core over the bundled samples in a temporary folder
# make test   set everything up, build, and run all tests (release and sanitizer builds) with CTest
.PHONY: setup build demo test
setup:
	scripts/setup.sh
build: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build/release -j $$(nproc)
demo: build
	scripts/demo.sh
test:
	scripts/test.sh
