# The end-to-end tests of PKUNZIP.EXE, PKZIP.EXE and SCAN.EXE; they run the built programs.
brimet_test(brimet_programs_test SOURCES ${PROJECT_SOURCE_DIR}/tests/programs_test.cc)
add_dependencies(brimet_programs_test pkunzip pkzip scan)
