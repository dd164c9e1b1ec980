# Python packages: the korvo extension module and the brisel stand-in.
find_package(Python 3.10 REQUIRED COMPONENTS Interpreter Development.Module)
