"""brisel morsels: the native module brisel.morsels.morsel holds the Morsel type."""
