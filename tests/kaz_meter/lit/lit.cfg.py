# The metering pass run alone on hand-written IR, one file per rule, checked with FileCheck.
# The build writes lit.site.cfg.py (tool paths) and runs it as the ctest kaz_meter.lit; by hand:
#   python3 /usr/lib/llvm-14/build/utils/lit/lit.py -sv build/tests/kaz_meter/lit
import os

import lit.formats

config.name = 'kaz-meter'
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = ['.ll']
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = config.kaz_lit_exec_root

# opt, FileCheck, not and split-file of the LLVM the pass is built against, by their plain names.
config.environment['PATH'] = os.pathsep.join(
    [config.llvm_tools_dir, config.environment.get('PATH', '')])
config.substitutions.append(('%kaz_meter', config.kaz_meter_pass))
config.substitutions.append(('%clang', config.clang))
