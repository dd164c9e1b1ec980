"""brisel vectors: the native module brisel.vectors.vector holds the Vector type."""
