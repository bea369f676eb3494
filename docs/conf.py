# Sphinx configuration: the API reference is generated from the numpydoc docstrings of the
# installed cpp_core package; scripts/docs.sh runs the demo into _generated/ first for the figures.
import cpp_core

project = "cpp-core"
author = "the cpp-core developers"
copyright = "2026, the cpp-core developers"
release = cpp_core.__version__
version = release

extensions = ["sphinx.ext.autodoc", "sphinx.ext.intersphinx", "numpydoc"]
autodoc_typehints = "none"  # the numpydoc sections describe the types
autodoc_member_order = "bysource"
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
exclude_patterns = ["_build"]
html_theme = "alabaster"
html_static_path: list[str] = []
intersphinx_mapping: dict[str, tuple[str, None]] = {}
