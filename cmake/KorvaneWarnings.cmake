# The one warning set of the tree, for every target: the clang 16 build and the projects cross-built with
# mingw-w64 (the Windows agent and its test programs), which include this file too. The tree builds without
# a warning. Missing field initialisers are allowed: table rows and options name only the fields they set.
add_compile_options(
    -Wall -Wextra -Wpedantic
    -Wformat=2 -Wimplicit-fallthrough -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-missing-field-initializers)
