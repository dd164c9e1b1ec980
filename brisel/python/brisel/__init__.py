"""A small stand-in for the brisel package: vectors and morsels.

``Vector`` (brisel.vectors.vector) holds typed stored values, one selection
code per row and an optional validity bitmap; ``Morsel`` (brisel.morsels.morsel)
holds named vectors of equal length.
"""

from brisel.vectors.vector import Vector
from brisel.morsels.morsel import Morsel

__all__ = ["Vector", "Morsel"]
