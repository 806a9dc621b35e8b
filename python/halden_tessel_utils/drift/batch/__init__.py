"""The batch side of drift detection: constraints learnt from Spark data
frames, stored in the batch constraint set's "0.02_batch" document and
checked against pandas payloads (or Spark payloads, partition by partition)."""
