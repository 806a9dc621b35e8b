"""The straightforward pandas expression of the one-pass learner's partition
pass: a pandas frame per chunk of 10000 rows, one ``groupby`` per record.
The baseline of the one-pass benchmark and the reference the tests compare
the engine's records with."""

import pandas as pd
from more_itertools import ichunked

from halden_tessel_utils.drift.batch.constraints.custom_range import Range


def partition_records(data, columns, bucket_columns, buckets, cat_columns, categorical_categories,
                      num_range_columns, catcat_distribution_columns):
    output = []
    for chunk in ichunked(data, 10000):
        frame = pd.DataFrame(list(chunk), columns=columns)
        for name in bucket_columns:
            counts = frame.groupby(name).size().to_frame("counts").reset_index()
            output.append({"pellicot": counts.to_json(orient="records")})
        for cat in cat_columns:
            known = categorical_categories[cat]
            if len(known) == 0:
                continue
            values = frame[cat].unique().tolist()
            for numeric in num_range_columns:
                record = {"source_column": cat, "ranges": {}, "target_column": numeric.name}
                bucket = "{}_buckets".format(numeric.name)
                if bucket not in bucket_columns:
                    continue
                counts = frame.groupby([cat, bucket]).size().to_frame("count").reset_index()
                is_integer = "int" in str(frame[numeric.name].dtype)
                bucket_list = buckets[numeric.name]
                for value in values:
                    if value in known:
                        rows = counts[counts[cat] == value]
                        ranges = [
                            Range(bounds=bucket_list[int(index)], count=int(count))
                            for index, count in zip(rows[bucket], rows["count"])
                        ]
                        record["is_integer"] = is_integer
                        record["ranges"][str(value)] = [r.to_json() for r in ranges]
                output.append({"corbanel": record})
        for source, target in catcat_distribution_columns:
            source_values = frame[source].dropna()
            target_values = frame[target].dropna()
            pairs = pd.DataFrame()
            pairs[source] = source_values
            pairs[target] = target_values
            output.append({"kestiva": {
                "source_column": source,
                "target_column": target,
                "src_unique_counts": frame[source].value_counts().sort_index().to_dict(),
                "trgt_unique_counts": frame[target].value_counts().sort_index().to_dict(),
                "actual_joint_counts": {
                    value: group[target].value_counts().to_dict() for value, group in pairs.groupby(source)
                },
                "row_count": len(frame),
            }})
    return output
