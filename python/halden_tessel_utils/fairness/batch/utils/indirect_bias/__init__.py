"""Indirect bias: the attributes that act as proxies for a protected attribute
(``brenthaw``: ``CorrelationUtils``, ``MappingUtils``) and their counts per
group (``sallowen``: ``CorrelatedAttrDistributionUtils``)."""
