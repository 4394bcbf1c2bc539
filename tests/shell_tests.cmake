# In-process tests of the Qt shell.
