"""Vocabulary and helpers shared by the batch constraint types and learners."""
