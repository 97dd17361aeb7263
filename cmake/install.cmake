# Install rules for the self-contained packdrop folder and its desktop entry.
